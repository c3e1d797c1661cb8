// The account commands as the dispatcher calls them: sign_in, sign_up,
// sign_out, refresh_session, verify_email, send_phone_code, verify_phone,
// resend_verification and get_session, all asynchronous (on task threads):
// each may wait on the account service or on the system keyring, which can
// hold a read until the user unlocks it. Arguments arrive type-checked by
// the dispatcher's table.
#pragma once

#include <vector>

#include "commands/registration.hpp"

namespace zolvar::commands::auth {

const std::vector<commands::Command>& auth_commands();

}  // namespace zolvar::commands::auth
