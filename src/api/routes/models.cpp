/*
 * Serves the model list and the active-model switch. Listing reads the configured active id first,
 * then the installed rows from the database, and flags the one row whose id matches. Switching
 * hands the id to set_active_model and maps its error kinds to replies. A successful switch, and a
 * failed config write, both answer success and tell the window of the change.
 */
#include "api/routes/models.hpp"

#include "commands/models/installed.hpp"
#include "commands/models/installed_store.hpp"
#include "infra/db.hpp"
#include "infra/json.hpp"
#include "state/app_state.hpp"
#include "types/events.hpp"

namespace zolvar::api::routes::models {
namespace {

// A row is marked active only when a configured id exists and equals the row id exactly, so with
// no active model every row reads false.
OrderedJson installed_rows(AppState& state, const std::optional<std::string>& active) {
  OrderedJson list = OrderedJson::array();
  for (auto& row : commands::models::read_installed_summaries(*state.db)) {
    OrderedJson item;
    item["id"] = row.id;
    item["name"] = row.name;
    item["active"] = active && *active == row.id;
    item["sizeBytes"] = row.size_bytes;
    item["quantization"] = optional_json(row.quantization);
    list.push_back(std::move(item));
  }
  return list;
}

}  // namespace

std::optional<ApiReply> list_models(const ApiContext& ctx) {
  std::optional<std::string> active;
  {
    // The read guard lives in this inner scope, so the configuration lock is released before the
    // database is queried.
    auto config = ctx.state->config.read();
    if (!config) return std::nullopt;
    active = (*config)->active_model_id;
  }
  return json_reply(installed_rows(*ctx.state, active));
}

std::optional<ApiReply> switch_model(const ApiContext& ctx, const SwitchModelRequest& request) {
  const auto done = commands::models::set_active_model(*ctx.state, request.model_id);
  if (!done) {
    const ErrorKind kind = done.error().kind();
    // An unknown id and a database failure give the same reply, so a client cannot tell them
    // apart.
    if (kind == ErrorKind::ModelNotFound || kind == ErrorKind::Database)
      return json_reply(OrderedJson{{"error", "Model not found"}, {"success", false}});
    // Any other error still reaches the success reply and event below unless the configuration
    // lock is poisoned.
    if (ctx.state->config.is_poisoned()) return std::nullopt;
    // Otherwise config.json could not be rewritten: the change holds in memory.
  }
  // The window shows the active model; it learns of this change only here.
  if (ctx.events) types::emit_event(*ctx.events, types::ActiveModelChangedEvent{request.model_id});
  return json_reply(OrderedJson{{"activeModelId", request.model_id}, {"success", true}});
}

const BodyReader<SwitchModelRequest>& switch_model_request_reader() {
  namespace json = infra::json::stream;
  static const auto r = json::Record<SwitchModelRequest>("struct SwitchModelRequest")
                            .required("modelId", &SwitchModelRequest::model_id, json::string_value())
                            .reader();
  return r;
}

RouteGroup routes() {
  RouteGroup group;
  group.push_back(plain_route("/models", "GET", list_models));
  group.push_back(
      json_route("/models/switch", switch_model_request_reader(),
                 [](const ApiContext& ctx, SwitchModelRequest request) { return switch_model(ctx, request); }));
  return group;
}

}  // namespace zolvar::api::routes::models
