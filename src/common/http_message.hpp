#pragma once

// One HTTP exchange as the shell's own code sees it: what a page asked of a
// private scheme and what the shell answers. The hosts, the application
// scheme and the page bridge all speak these two types.

#include <string>
#include <utility>
#include <vector>

namespace varnel {

// Header fields in order, names as written.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method;
    // The private scheme's own form: scheme + "://localhost" + path (+ query),
    // whatever form the engine let the page use.
    std::string url;
    HeaderList headers;
    std::string body;
};

struct HttpReply {
    int status = 200;
    HeaderList headers;  // in order; Content-Type among them when there is a body
    std::string body;
};

}  // namespace varnel
