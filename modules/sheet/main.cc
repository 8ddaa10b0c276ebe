// ZOLT.Tabvale.Sheet: the web-API module of the spreadsheet management pages. Its table lists
// every method of the management APIs, each with a handler of its own. The module keeps no state
// between requests.
#include "sheet_frame.h"
#include "sheet_methods.h"
#include "webapi/webapi.h"

#define SHEET_EXPORT __attribute__((visibility("default")))

namespace {

namespace api = zoltsh::sheet_api;

}  // namespace

SHEET_EXPORT extern const ZOLT::APIHandlerInfo gTable[];
const ZOLT::APIHandlerInfo gTable[] = {
    {"ZOLT.Tabvale.Sheet", 1, "list", api::List},
    {"ZOLT.Tabvale.Sheet", 1, "get", api::Get},
    {"ZOLT.Tabvale.Sheet", 1, "set", api::Set},
    {"ZOLT.Tabvale.Sheet", 1, "delete", api::Delete},
    {"ZOLT.Tabvale.Sheet", 1, "clean", api::Clean},
    {"ZOLT.Tabvale.Sheet", 1, "create", api::Create},
    {"ZOLT.Tabvale.Sheet", 1, "restore", api::Restore},
    {"ZOLT.Tabvale.Sheet", 1, "copy", api::Copy},
    {"ZOLT.Tabvale.Sheet", 1, "idle", api::Idle},
    {"ZOLT.Tabvale.Sheet.Version", 1, "list", api::ListVersion},
    {"ZOLT.Tabvale.Sheet.Version", 1, "get", api::GetVersion},
    {"ZOLT.Tabvale.Sheet.Version", 1, "restore", api::RestoreVersion},
    {"ZOLT.Tabvale.Sheet.Polling", 1, "copy", api::PollingCopy},
    {"ZOLT.Tabvale.Sheet.Polling", 1, "copy_status", api::PollingCopyStatus},
    {"ZOLT.Tabvale.Sheet.Polling", 1, "copy_stop", api::PollingCopyStop},
    {"ZOLT.Tabvale.Sheet.Encrypt", 1, "check", api::CheckEncrypt},
    {nullptr, 0, nullptr, nullptr},
};

extern "C" SHEET_EXPORT const ZOLT::APIHandlerInfo* GetAPITable() { return gTable; }
