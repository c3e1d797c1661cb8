// The page's content-security policy, in one place for both ways it reaches
// WebKit: the response header of every HTML page served from the app scheme
// and the <meta> tag that the served page carries.
//
// The policy lets only our own scripts run and nothing be framed; the page
// may connect to its own origin and to exactly one other origin, the
// maker's service, from which it fetches the skill-pack registry (a loopback
// stand-in under the automation test flag). Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace zolvar::shell {

// The policy text. `service_origin` is "scheme://host[:port]"; anything else
// (empty, a path, characters outside an origin) is left out, so the page may
// then connect to its own origin only.
std::string content_security_policy(std::string_view service_origin);

// `html` with every Content-Security-Policy <meta> tag removed and one that
// carries `policy` placed directly after the opening <head> tag (at the
// start when there is none).
std::string with_policy_meta(std::string_view html, std::string_view policy);

}  // namespace zolvar::shell
