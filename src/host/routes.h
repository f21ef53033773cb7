#pragma once
// The host's routes: what each path takes, who may ask, and where its answer is made. A route is
// one entry of the table (server.cpp lists them), so that a new one is one more entry.

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/session.h"

namespace sf::host {

struct Route {
    enum class Access { Open, Token };  // Token: "Authorization: Bearer" a token of this host
    enum class Runs {
        Here,    // on the I/O thread, at once: answers that cost next to nothing
        Worker,  // as a call: on its I/O thread, or on a worker when that thread is relieved
        Login,   // on the logins' own threads (logins.h)
    };
    std::string name;    // in the metrics
    std::string method;  // the one it takes ("GET", "POST")
    Access access = Access::Open;
    Runs runs = Runs::Here;
    // For all but Runs::Login: the answer to the whole request.
    std::function<Answer(Request&, RequestInfo&)> answer;
};

class Routes {
  public:
    // Whether a request is for a route, filling in what the route needs to know of it.
    using Match = std::function<bool(const Request&, RequestInfo&)>;

    // Route 0 is "none": a path that is not there.
    Routes();
    // A route at one path, taken when `also` (if given) says so too.
    int add(std::string path, Route route, Match also = {});
    // A route for the paths that `match` takes (looked at in the order added, after the paths).
    int add(Match match, Route route);

    // The route of a request (info.route set), or nullptr.
    const Route* find(const Request& req, RequestInfo& info) const;
    const Route& at(int id) const { return routes_.at(static_cast<size_t>(id)); }
    // The names of the routes, by number.
    std::vector<std::string> names() const;

  private:
    std::vector<Route> routes_;
    std::unordered_map<std::string, std::pair<int, Match>> paths_;
    std::vector<std::pair<Match, int>> patterns_;
};

}  // namespace sf::host
