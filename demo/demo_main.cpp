// The demo program: the real program, whose update client also trusts the
// demo's own test CA, so that the demo's loopback update server can serve it
// over HTTPS. (The CA file takes the place of the system's store.)
//
// Why a compiled-in file and nothing else: what a program trusts must not be
// something its user, its environment or a file beside it can change. The
// CA's path is fixed when the demo is configured and is a definition of this
// target alone; the demo reads no argument or variable that could name
// another store. The product's program starts from src/app/main.cpp, which
// never calls the trust-anchor seam, so it keeps the system's store and has
// no way to swap it.

#include "app/program.hpp"
#include "update/http_client.hpp"

#ifndef VARNEL_DEMO_TRUST_ANCHOR_FILE
#error "VARNEL_DEMO_TRUST_ANCHOR_FILE must name the demo CA's PEM file"
#endif

int main() {
    varnel::update::testing::set_trust_anchor_file(VARNEL_DEMO_TRUST_ANCHOR_FILE);
    return varnel::run_program({});
}
