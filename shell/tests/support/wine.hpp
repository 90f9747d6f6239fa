// Whether the tests run under Wine, which differs from Windows in a few ways the tests meet
// (its TLS layer accepts certificates nobody vouches for; its programs cannot make links).
// Cases that depend on such a difference skip themselves under Wine only, saying why.
#pragma once

namespace vantorix::testing {

// True in a Windows program that Wine runs (its ntdll exports wine_get_version); false on
// Windows itself and on every other system.
bool running_under_wine();

}  // namespace vantorix::testing
