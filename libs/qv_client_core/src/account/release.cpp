/*
 * Remembers the latest published release and decides when to ask for it again. latest_release()
 * reads the stored record, answers from it while it is fresh, and otherwise asks, stores the
 * outcome and returns it. The record lives as JSON under one engine setting, which release_check()
 * reads and keep_release_check() writes.
 */
#include "qv_client_core/account/release.hpp"

#include <array>

#include "qv_model/strict_json.hpp"
#include "qv_model/strict_record.hpp"
#include "qv_sync/release.hpp"

namespace qv_client_core::account {

namespace {

namespace strict = qv_model::strict_record;
using Json = nlohmann::ordered_json;

constexpr std::string_view kSetting = "release.latest";
// In milliseconds, as the times it is compared with: seven days after a check that succeeded, and
// one day after a check that failed.
constexpr std::uint64_t kAfterSuccess = 604'800'000;
constexpr std::uint64_t kAfterFailure = 86'400'000;

strict::Status read_record(const Json& json, ReleaseCheck& record) {
  static constexpr std::array<strict::Field<ReleaseCheck, Json>, 3> fields{{
      strict::defaulted<&ReleaseCheck::latest, Json>("latest"),
      strict::required<&ReleaseCheck::checked_ms, Json>("checkedMs"),
      strict::defaulted<&ReleaseCheck::failed, Json>("failed"),
  }};
  return strict::read_object<ReleaseCheck, Json>(json, record, fields, "struct ReleaseCheck");
}

}  // namespace

bool ReleaseCheck::due(std::uint64_t now_ms) const {
  // Zero stands for a check that has not happened yet, so it is due whatever the clock says.
  if (checked_ms == 0) return true;
  // If the clock was set back, the unsigned difference would wrap to a huge number and make every
  // call due. Checked at 1000 and now at 900 gives 0, so the check waits.
  const std::uint64_t since = now_ms > checked_ms ? now_ms - checked_ms : 0;
  return since >= (failed ? kAfterFailure : kAfterSuccess);
}

EngineResult<std::optional<std::string>> latest_release(qv_model::Locked<Engine>& engine, std::uint64_t now_ms,
                                                        bool enabled, const Ask& ask) {
  // The record is copied out and the lock let go, so the engine is not held while ask() runs.
  const ReleaseCheck stored = account::release_check(*engine.lock());
  if (!enabled || !stored.due(now_ms)) return stored.latest;
  auto found = ask();
  // A failed ask keeps the version already known but still moves the time on, so it is tried again
  // after a day and not on every call.
  ReleaseCheck next{.latest = found ? std::optional(*found) : stored.latest, .checked_ms = now_ms, .failed = !found};
  if (auto kept = account::keep_release_check(*engine.lock(), next); !kept) return std::unexpected(std::move(kept.error()));
  return next.latest;
}

EngineResult<std::optional<std::string>> latest_release(qv_model::Locked<Engine>& engine, std::uint64_t now_ms) {
  return latest_release(engine, now_ms, qv_sync::release::checks_enabled(), [] { return qv_sync::release::latest_published(); });
}

// An unset setting, a store error, broken JSON or a record of the wrong shape all give a default
// record and no error, so a damaged setting does not stop the caller.
ReleaseCheck release_check(Engine& engine) {
  auto stored = engine.store().setting(std::string(kSetting));
  if (!stored || !*stored) return {};
  auto json = qv_model::strict_json::parse_keeping_repeats(**stored);
  if (!json) return {};
  ReleaseCheck check;
  if (!read_record(*json, check)) return {};
  return check;
}

EngineResult<void> keep_release_check(Engine& engine, const ReleaseCheck& check) {
  // A missing version is written as an explicit null, which keeps all three keys in the stored
  // text.
  const nlohmann::ordered_json json = {{"latest", check.latest ? nlohmann::ordered_json(*check.latest) : nlohmann::ordered_json(nullptr)},
                                       {"checkedMs", check.checked_ms},
                                       {"failed", check.failed}};
  if (auto written = engine.store().set_setting(std::string(kSetting), json.dump()); !written) {
    return std::unexpected(EngineError::store(written.error()));
  }
  return {};
}

}  // namespace qv_client_core::account
