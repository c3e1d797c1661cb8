#include "api/routes/models.hpp"

#include "commands/models/installed.hpp"
#include "infra/db.hpp"
#include "infra/json.hpp"
#include "state/app_state.hpp"

namespace zolvar::api::routes::models {
namespace {

std::string dump(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

// Rows read before a failing step are kept; a failure to prepare gives none.
OrderedJson installed_rows(AppState& state, const std::optional<std::string>& active) {
  OrderedJson list = OrderedJson::array();
  (void)state.db->with_conn([&](Connection& conn) -> Status {
    auto stmt = ZTRY(conn.prepare(
        "SELECT id, name, size_bytes, quantization FROM installed_models ORDER BY name"));
    for (;;) {
      auto row = stmt.step();
      if (!row || !*row) return {};
      const auto id = stmt.text(0);
      const auto name = stmt.text(1);
      const auto size = stmt.integer(2);
      const auto quantization = stmt.text(3);
      if (!id || !name || !size || *size < 0 || (!quantization && !stmt.is_null(3))) continue;
      OrderedJson item;
      item["id"] = *id;
      item["name"] = *name;
      item["active"] = active && *active == *id;
      item["sizeBytes"] = static_cast<std::uint64_t>(*size);
      item["quantization"] = quantization ? OrderedJson(*quantization) : OrderedJson(nullptr);
      list.push_back(std::move(item));
    }
  });
  return list;
}

}  // namespace

std::optional<ApiReply> list_models(const ApiContext& ctx) {
  std::optional<std::string> active;
  {
    auto config = ctx.state->config.read();
    if (!config) return std::nullopt;
    active = (*config)->active_model_id;
  }
  return ApiReply::json(dump(installed_rows(*ctx.state, active)));
}

std::optional<ApiReply> switch_model(const ApiContext& ctx, const SwitchModelRequest& request) {
  const auto done = commands::models::set_active_model(*ctx.state, request.model_id);
  if (!done) {
    const ErrorKind kind = done.error().kind();
    if (kind == ErrorKind::ModelNotFound || kind == ErrorKind::Database)
      return ApiReply::json(dump(OrderedJson{{"error", "Model not found"}, {"success", false}}));
    if (ctx.state->config.is_poisoned()) return std::nullopt;
    // Otherwise config.json could not be rewritten: the change holds in memory.
  }
  return ApiReply::json(dump(OrderedJson{{"activeModelId", request.model_id}, {"success", true}}));
}

RouteGroup routes() {
  RouteGroup group;
  group.push_back({"/models", "GET", BodyKind::None,
                   [](const ApiContext& ctx, const ApiRequest&) { return list_models(ctx); }});
  group.push_back({"/models/switch", "POST", BodyKind::Json,
                   [](const ApiContext& ctx, const ApiRequest& request) -> std::optional<ApiReply> {
                     auto record = read_json_body(request, switch_model_request_reader());
                     if (!record) return std::move(record).error();
                     return switch_model(ctx, *record);
                   }});
  return group;
}

}  // namespace zolvar::api::routes::models
