// The account commands as the dispatcher calls them: get_session
// (synchronous) and sign_in, sign_up, sign_out, refresh_session,
// verify_email, send_phone_code, verify_phone and resend_verification
// (asynchronous, on task threads). Arguments arrive type-checked by the
// dispatcher's table.
#pragma once

#include <vector>

#include "commands/registration.hpp"

namespace zolvar::commands::auth {

const std::vector<commands::Command>& auth_commands();

}  // namespace zolvar::commands::auth
