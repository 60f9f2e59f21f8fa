// Empty application tables, for a test process that links the loader (through
// a library that needs it) and runs no app.
#include "quorrel/quorrel_tables.h"

extern "C" {
const QuorrelInternalApplication* const QUORREL_SETTINGS_APPS = nullptr;
const size_t QUORREL_SETTINGS_APPS_COUNT = 0;
const QuorrelInternalApplication* const QUORREL_SYSTEM_APPS = nullptr;
const size_t QUORREL_SYSTEM_APPS_COUNT = 0;
const QuorrelInternalApplication* const QUORREL_DEBUG_APPS = nullptr;
const size_t QUORREL_DEBUG_APPS_COUNT = 0;
const QuorrelInternalApplication* const QUORREL_APPS = nullptr;
const size_t QUORREL_APPS_COUNT = 0;
const char* const QUORREL_AUTORUN_APP_NAME = "";
}
