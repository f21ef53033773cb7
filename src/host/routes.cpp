/*
 * A route's number is its index in one vector; the path map and the pattern list refer to routes
 * by that number.
 */
#include "host/routes.h"

namespace sf::host {

Routes::Routes() {
    routes_.push_back(Route{"none", "", Route::Access::Open, Route::Runs::Here, {}});
}

int Routes::add(std::string path, Route route, Match also) {
    routes_.push_back(std::move(route));
    const int id = static_cast<int>(routes_.size() - 1);
    // emplace keeps an existing entry: a path added twice still leads to its first route.
    paths_.emplace(std::move(path), std::make_pair(id, std::move(also)));
    return id;
}

int Routes::add(Match match, Route route) {
    routes_.push_back(std::move(route));
    const int id = static_cast<int>(routes_.size() - 1);
    patterns_.emplace_back(std::move(match), id);
    return id;
}

const Route* Routes::find(const Request& req, RequestInfo& info) const {
    info.route = 0;
    if (auto it = paths_.find(req.target); it != paths_.end()) {
        const auto& [id, also] = it->second;
        // When `also` declines, the route stays 0 and the patterns are not tried.
        if (!also || also(req, info)) info.route = id;
    } else {
        for (const auto& [match, id] : patterns_)
            if (match(req, info)) {
                info.route = id;
                break;
            }
    }
    // The pointer is into the vector, so a later add() may invalidate it.
    return info.route ? &routes_[static_cast<size_t>(info.route)] : nullptr;
}

std::vector<std::string> Routes::names() const {
    std::vector<std::string> out;
    for (const Route& r : routes_) out.push_back(r.name);
    return out;
}

}  // namespace sf::host
