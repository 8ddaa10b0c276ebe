// Placeholder until the method lands: answers 1000.
#include "sheet_frame.h"
#include "sheet_methods.h"

namespace zoltsh::sheet_api {

void Restore(ZOLT::APIRequest* req, ZOLT::APIResponse* resp) { NotAvailable(req, resp); }

}  // namespace zoltsh::sheet_api
