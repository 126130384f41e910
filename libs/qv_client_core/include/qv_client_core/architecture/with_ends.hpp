#pragma once
// What the agents' reports read of a range: the module view of the change,
// its judged code, both ends with the paths the change touches, and the
// layers of the policy at its later end. A plain range between two commits
// is kept while its code graphs are: its trees, histories and policy never
// change, so asking again runs no git, and the change reports made over it
// are kept with it.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qv_client_core/architecture/arch_tools.hpp"
#include "qv_client_core/architecture/change.hpp"
#include "qv_client_core/architecture/kept.hpp"
#include "qv_client_core/history/range.hpp"
#include "qv_git/repo.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core::architecture {

// What stays of a range's reading, its code graphs aside.
struct RangeRead {
  qv_arch::graph::View view;
  SharedCodeView code;
  qv_arch::graph::Graph before;
  qv_arch::graph::Graph after;
  std::vector<std::string> paths;  // the paths the change touches, in the change's order
  std::vector<qv_arch::graph::Layer> layers;
  // The change reports made over this reading, by their arguments: the
  // reading never changes, so neither do they, and asking again walks no code
  // graph. A few per reading; they go with it.
  std::shared_ptr<qv_model::Locked<Kept<architecture::tools::Json>>> change_reports =
      std::make_shared<qv_model::Locked<Kept<architecture::tools::Json>>>("change reports", Kept<architecture::tools::Json>(8));
};

struct ToolRange {
  std::shared_ptr<const RangeRead> read;
  SharedCode before_code;
  SharedCode after_code;

  architecture::tools::Ends ends() const;
};

// The range read for the agents' reports; the git layer's error when an end cannot be read.
qv_git::Result<ToolRange> tool_range(const qv_client_core::history::diff::DiffRange& range);

// The change report over the range's reading for these arguments, made once per reading.
architecture::tools::Json change_report(const ToolRange& read, const architecture::tools::Json& args);

using Report = std::function<architecture::tools::Answer(const architecture::tools::Ends&)>;

// What the report answers over the range's two ends.
qv_git::Result<architecture::tools::Answer> with_ends(const qv_client_core::history::diff::DiffRange& range, const Report& report);

}  // namespace qv_client_core::architecture
