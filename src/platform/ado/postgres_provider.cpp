// Data Source=postgres://HOST[:PORT]: the PostgreSQL backend over libpq.

#include "platform/ado/provider.h"
#include "platform/com/error.h"

namespace sf::ado {

void registerPostgresProvider() {
    registerProvider("postgres://", [](const ConnectionParams&) -> std::unique_ptr<Session> {
        throw com::ComError(com::err::kProviderError,
                            "The PostgreSQL provider is not available in this build", "PostgreSQL");
    });
}

}  // namespace sf::ado
