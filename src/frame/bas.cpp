// The message module: the string table of the component's texts, simplified Chinese under
// their IDs and traditional Chinese under ID + 10000, and Showmsg, which picks a text for the
// user's language and fills in its placeholder.

#include "frame/bas.h"

#include <cctype>
#include <map>

#include "frame/share_svc.h"
#include "platform/com/error.h"

namespace sf::frame {
namespace {

// The string table: simplified texts under their IDs, traditional ones under ID + 10000.
const std::map<int32_t, std::string>& stringTable() {
    static const std::map<int32_t, std::string> t = {
        {10010, "采购定单"},
        {10020, "对象没有运行在事务中，请与管理员联系！"},
        {10030, "没有生产报表的读权限！"},
        {10040, "生产备料"},
        {10050, "生产单状态设置错误"},
        {10060, "生产通知单"},
        {10070, "外协备料"},
        {10080, "外协通知单"},
        {10090, "销售定单"},
        {10100, "已完工"},
        {10110, "已开工"},
        {10120, "未开工"},
        {10130, "没有工艺路线的维护权限！"},
        {10140, "没有需要更新的记录！"},
        {20010, "採購定單"},
        {20020, "對象沒有運行在事務中，請與管理員聯繫！"},
        {20030, "沒有生產報表的讀權限！"},
        {20040, "生產備料"},
        {20050, "生產單狀態設置錯誤"},
        {20060, "生產通知單"},
        {20070, "外協備料"},
        {20080, "外協通知單"},
        {20090, "銷售定單"},
        {20100, "已完工"},
        {20110, "已開工"},
        {20120, "未開工"},
        {20130, "沒有工藝路綫的維護權限！"},
        {20140, "沒有需要更新的記錄!"},
    };
    return t;
}

}  // namespace

std::string Showmsg(int32_t id, const std::string& lang, const std::string& replacement) {
    try {
        int32_t load = lang == "T" ? id + 10000 : id;
        auto it = stringTable().find(load);
        if (it == stringTable().end())
            throw com::ComError(326,
                                "Resource with identifier '" + std::to_string(load) + "' not found",
                                "SF_Docket_Svc");
        std::string text = it->second;
        // Upper-case first, so that a placeholder written %s is replaced as well; only ASCII
        // letters change, the Chinese texts stay as they are.
        for (char& c : text)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        for (size_t at = 0; (at = text.find("%S", at)) != std::string::npos;) {
            text.replace(at, 2, replacement);
            at += replacement.size();
        }
        return text;
    } catch (...) {
        LogErrInfo("SF_Docket_Svc_Bas.Showmsg", com::currentError());
        return "";
    }
}

}  // namespace sf::frame
