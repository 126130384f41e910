#pragma once
// Kept for callers that knew branch steps under the engine; they live with the history now.
#include "qv_client_core/history/branch_steps.hpp"
