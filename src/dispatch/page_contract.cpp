/*
 * Walks the command table and the event catalogue in their own order and writes one JSON object.
 * It describes each command's name, run mode and argument keys, and each event's name and typed
 * payload members. page_contract_text renders that object in the form the stored copy is compared
 * against.
 */
#include "dispatch/page_contract.hpp"

#include "dispatch/command_table.hpp"
#include "types/events.hpp"

namespace zolvar::dispatch {

OrderedJson page_contract() {
  OrderedJson commands = OrderedJson::array();
  for (const CommandSpec& spec : command_table()) {
    OrderedJson args = OrderedJson::array();
    for (const ArgKey& arg : spec.args) args.push_back(OrderedJson{{"key", arg.key}, {"optional", arg.optional}});
    commands.push_back(OrderedJson{{"name", std::string(spec.name)},
                                   {"mode", spec.mode == RunMode::Sync ? "sync" : "async"},
                                   {"args", std::move(args)}});
  }
  OrderedJson events = OrderedJson::array();
  for (const types::EventSpec& event : types::event_catalogue()) {
    OrderedJson payload = OrderedJson::array();
    for (const auto& member : event.payload) {
      payload.push_back(OrderedJson{
          {"key", std::string(member.key)}, {"type", std::string(member.type)}, {"optional", member.optional}});
    }
    events.push_back(OrderedJson{{"name", std::string(event.name)}, {"payload", std::move(payload)}});
  }
  return OrderedJson{{"commands", std::move(commands)}, {"events", std::move(events)}};
}

// dump(2) ends without a newline, so one is appended to match the stored file.
std::string page_contract_text() { return page_contract().dump(2) + "\n"; }

}  // namespace zolvar::dispatch
