/*
 * Fetches the team server's list of installers and turns it into a typed view and back into JSON.
 * downloads sends the request; from_body parses a body strictly, then one read_record checks the
 * outer object and the other an installer in it.
 */
#include "qv_client_core/account/downloads.hpp"

#include <array>
#include <utility>

#include "qv_client_core/sync/client.hpp"
#include "qv_client_core/sync/listing.hpp"
#include "qv_model/or_null.hpp"
#include "qv_model/strict_json.hpp"
#include "qv_model/strict_record.hpp"

namespace qv_client_core::account {

namespace strict = qv_model::strict_record;
using Json = nlohmann::ordered_json;

// All three keys must be there: an installer without its size, say, makes this read fail.
strict::Status read_record(const Json& json, InstallerView& record);
strict::Status read_record(const Json& json, InstallerView& record) {
  static constexpr std::array<strict::Field<InstallerView, Json>, 3> fields{{
      strict::required<&InstallerView::name, Json>("name"),
      strict::required<&InstallerView::size, Json>("size"),
      strict::required<&InstallerView::platform, Json>("platform"),
  }};
  return strict::read_object<InstallerView, Json>(json, record, fields, "struct InstallerView");
}

}  // namespace qv_client_core::account

// Lets the strict reader handle the entries of files. It has to stand before the DownloadsView
// reader: a specialization must be declared before the first use that would instantiate the
// template.
template <>
struct qv_model::strict_record::Value<qv_client_core::account::InstallerView> {
  static Status read(const nlohmann::ordered_json& json, qv_client_core::account::InstallerView& out) {
    return qv_client_core::account::read_record(json, out);
  }
};

namespace qv_client_core::account {

namespace {

// Only files has to be present; a body such as {"files": []} reads, with the other three left at
// their defaults.
strict::Status read_record(const Json& json, DownloadsView& record) {
  static constexpr std::array<strict::Field<DownloadsView, Json>, 4> fields{{
      strict::defaulted<&DownloadsView::version, Json>("version"),
      strict::required<&DownloadsView::files, Json>("files"),
      strict::defaulted<&DownloadsView::server, Json>("server"),
      strict::defaulted<&DownloadsView::latest, Json>("latest"),
  }};
  return strict::read_object<DownloadsView, Json>(json, record, fields, "struct DownloadsView");
}

}  // namespace

nlohmann::ordered_json DownloadsView::to_json() const {
  Json files_json = Json::array();
  for (const InstallerView& file : files) {
    files_json.push_back(Json{{"name", file.name}, {"size", file.size}, {"platform", file.platform}});
  }
  // Values that are none are written as null rather than left out, so the object has the same four
  // keys in the same order each time.
  return Json{{"version", qv_model::or_null<Json>(version)},
              {"files", std::move(files_json)},
              {"server", qv_model::or_null<Json>(server)},
              {"latest", qv_model::or_null<Json>(latest)}};
}

std::expected<DownloadsView, std::string> DownloadsView::from_body(std::string_view body) {
  // Repeats are kept while parsing, so that the reader refuses a key given twice.
  auto json = qv_model::strict_json::parse_keeping_repeats(body);
  if (!json) return std::unexpected(std::move(json.error()));
  DownloadsView view;
  if (auto status = read_record(*json, view); !status) return std::unexpected(std::move(status.error()));
  return view;
}

engine::sync::SyncResult<DownloadsView> downloads(qv_model::Locked<Engine>& engine) {
  auto client = sync::configured_client(engine);
  // Without a usable client the call ends here and no request is sent.
  if (!client) return std::unexpected(std::move(client.error()));
  return sync::exchange<DownloadsView>([&] { return client->transport.send(client->get("/v1/downloads")); });
}

}  // namespace qv_client_core::account
