// The contract between the page and the backend, as data: every command the
// page may invoke (name, run mode, argument keys with their optional
// markers) from the command table, and every event the backend sends (name,
// payload members with their JSON types) from the event catalogue
// (types/events.hpp).
//
// The front end keeps a copy of it as frontend/src/contract/page-contract.json
// and checks its calls against that copy; a test here keeps the copy equal
// to what this function writes (ZOLVAR_WRITE_CONTRACT=1 rewrites it).
#pragma once

#include <string>

#include "infra/json.hpp"

namespace zolvar::dispatch {

// {"commands": [{"name", "mode": "sync"|"async", "args": [{"key",
// "optional"}]}], "events": [{"name", "payload": [{"key", "type",
// "optional"}]}]}, in table and catalogue order.
OrderedJson page_contract();

// page_contract() as the file holds it: two-space indentation, one newline
// at the end.
std::string page_contract_text();

}  // namespace zolvar::dispatch
