#pragma once
// The error object of the original platform: a run-time failure carries a 32-bit number, a
// description and a source. It travels as a C++ exception until a method boundary catches it.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace sf::com {

// Error numbers the stand-ins raise, with their platform meanings.
namespace err {
constexpr int32_t kInvalidProcedureCall = 5;
constexpr int32_t kTypeMismatch = 13;
constexpr int32_t kObjectRequired = 424;
constexpr int32_t kNotAvailable = 445;  // object doesn't support this action
constexpr int32_t kItemNotFound = 3265;
constexpr int32_t kNoCurrentRecord = 3021;
constexpr int32_t kOperationClosed = 3704;
constexpr int32_t kProviderError = -2147467259;       // E_FAIL, as providers report errors
constexpr int32_t kClassNotRegistered = -2147221164;  // REGDB_E_CLASSNOTREG
constexpr int32_t kNoContext = -2147164156;           // CONTEXT_E_NOCONTEXT
constexpr int32_t kTransactionAborted = -2147164158;  // CONTEXT_E_ABORTED
constexpr int32_t kUnknownName = -2147352570;         // DISP_E_UNKNOWNNAME
constexpr int32_t kDispTypeMismatch = -2147352571;    // DISP_E_TYPEMISMATCH
constexpr int32_t kBadParamCount = -2147352562;       // DISP_E_BADPARAMCOUNT
constexpr int32_t kParamNotFound = -2147352572;       // DISP_E_PARAMNOTFOUND
}  // namespace err

class ComError : public std::runtime_error {
  public:
    ComError(int32_t number, std::string description, std::string source)
        : std::runtime_error(description),
          number_(number),
          description_(std::move(description)),
          source_(std::move(source)) {}
    int32_t number() const noexcept { return number_; }
    const std::string& description() const noexcept { return description_; }
    const std::string& source() const noexcept { return source_; }

  private:
    int32_t number_;
    std::string description_;
    std::string source_;
};

// The error state a method caught: number, description and source, empty when nothing failed.
struct ErrorInfo {
    int32_t number = 0;
    std::string description;
    std::string source;
    static ErrorInfo from(const ComError& e) { return {e.number(), e.description(), e.source()}; }
};

// Turns whatever was caught into the error state: a ComError as it is, any other exception as
// a failure of the component itself.
ErrorInfo currentError() noexcept;

}  // namespace sf::com
