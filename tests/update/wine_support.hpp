#pragma once

// The update client's HTTPS tests in the cross build, under Wine.
//
// wine_support.cpp implements test_support.hpp for Windows: the update
// server is the one that wine_server_fixture.py starts on the Linux side
// before the tests (a CTest fixture), found through the state file it
// writes; the test CA goes into the current user's "Root" certificate store
// for the life of the test process, so that curl with Schannel trusts it the
// way Windows trusts any root; minisign signatures are made with libsodium
// in the tool's own file formats.
//
// Wine's Schannel accepts any server certificate, so a run that relies on
// the store alone checks nothing about TLS verification. With
// VARNEL_WINE_TRUST=file the test CA's file is also handed to curl, which
// then checks chain and host name itself (through crypt32); the TLS
// verification test runs that way.
//
// The server reads the files the tests name (routes, package bodies) by
// their Unix paths. Test folders therefore are Unix paths too, with a
// trailing "/" so that appended names keep the Unix separator; Wine resolves
// them on the current drive, which under CTest is the drive that maps the
// Unix root.
//
// This header is force-included into the test sources: MinGW's C library
// has no setenv/unsetenv, which the tests use for the proxy variables.

#ifdef __cplusplus
extern "C" {
#endif
int setenv(const char* name, const char* value, int overwrite);
int unsetenv(const char* name);
#ifdef __cplusplus
}
#endif
