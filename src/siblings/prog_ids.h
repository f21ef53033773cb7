#pragma once
// The ProgIDs of the sibling components, by which callers create them through the class table.

namespace sf::siblings {

inline constexpr const char* kUserProgId = "SM_User_Svc.SM_User";
inline constexpr const char* kShopProgId = "MF_Shop_Svc.MF_Shop";
inline constexpr const char* kCenterProgId = "SF_Center_Svc.SF_Center";
inline constexpr const char* kArticleProgId = "FD_Article_Svc.FD_Article";

}  // namespace sf::siblings
