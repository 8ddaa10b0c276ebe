// The public face of the catalogue conversion (contract in convert/convert_object.h): each
// operation makes a converter for the call, checks it is ready and delegates.
#include "convert/convert_object.h"

#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "convert/convert_object_private.h"

// Private: only the static operations below create a converter, one per call, whose private part
// opens the connection.
ZOLT_SH_CONVERT_OBJECT::ZOLT_SH_CONVERT_OBJECT()
    : m_impl(std::make_unique<ZOLT_SH_CONVERT_OBJECT_PRIVATE>()) {}
ZOLT_SH_CONVERT_OBJECT::~ZOLT_SH_CONVERT_OBJECT() = default;

// True when the converter, its private part and its connection exist; otherwise the failure is
// appended to the error stack.
#define ZOLTSH_CONVERTER_READY(pConv) \
  (!ZOLTSH_FAIL_APPEND(NULL == pConv || NULL == pConv->m_impl || !pConv->m_impl->IsReady()))

bool ZOLT_SH_CONVERT_OBJECT::IndexObject(const ZOLT_DRIVE_OBJECT* pObj,
                                         const Json::Value& jsParam) {
  // The parameter is checked before a converter is made, so a refused parameter opens no
  // connection.
  if (ZOLTSH_FAIL_SET(!jsParam.isNull() && !jsParam.isObject(), ZOLTSH_ERR_BAD_PARAMETER)) {
    return false;
  }
  // conv lives until the return, so its connection is given back after the delegated step; pConv
  // only feeds the readiness macro.
  ZOLT_SH_CONVERT_OBJECT conv;
  ZOLT_SH_CONVERT_OBJECT* pConv = &conv;
  if (!ZOLTSH_CONVERTER_READY(pConv)) return false;
  return !ZOLTSH_FAIL_APPEND(!pConv->m_impl->IndexObject(pObj, jsParam));
}

bool ZOLT_SH_CONVERT_OBJECT::IndexObject(const ZOLT_DRIVE_OBJECT_LIST* pList,
                                         const Json::Value& jsParam) {
  // The list form also accepts an array; whether its length matches the list is checked in the
  // private part.
  if (ZOLTSH_FAIL_SET(!jsParam.isNull() && !jsParam.isObject() && !jsParam.isArray(),
                      ZOLTSH_ERR_BAD_PARAMETER)) {
    return false;
  }
  ZOLT_SH_CONVERT_OBJECT conv;
  ZOLT_SH_CONVERT_OBJECT* pConv = &conv;
  if (!ZOLTSH_CONVERTER_READY(pConv)) return false;
  return !ZOLTSH_FAIL_APPEND(!pConv->m_impl->IndexObject(pList, jsParam));
}

// No check here: a null object is refused by the private part as a bad parameter.
bool ZOLT_SH_CONVERT_OBJECT::RemoveObject(const ZOLT_DRIVE_OBJECT* pObj) {
  ZOLT_SH_CONVERT_OBJECT conv;
  ZOLT_SH_CONVERT_OBJECT* pConv = &conv;
  if (!ZOLTSH_CONVERTER_READY(pConv)) return false;
  return !ZOLTSH_FAIL_APPEND(!pConv->m_impl->RemoveObject(pObj));
}

bool ZOLT_SH_CONVERT_OBJECT::RemoveObject(const ZOLT_DRIVE_OBJECT_LIST* pList) {
  ZOLT_SH_CONVERT_OBJECT conv;
  ZOLT_SH_CONVERT_OBJECT* pConv = &conv;
  if (!ZOLTSH_CONVERTER_READY(pConv)) return false;
  return !ZOLTSH_FAIL_APPEND(!pConv->m_impl->RemoveObject(pList));
}

bool ZOLT_SH_CONVERT_OBJECT::IndexAllObjects() {
  ZOLT_SH_CONVERT_OBJECT conv;
  ZOLT_SH_CONVERT_OBJECT* pConv = &conv;
  if (!ZOLTSH_CONVERTER_READY(pConv)) return false;
  return !ZOLTSH_FAIL_APPEND(!pConv->m_impl->IndexAllObjects());
}

// Needs no connection, so no converter is made.
Json::Value ZOLT_SH_CONVERT_OBJECT::Fields() { return ZOLT_SH_CONVERT_OBJECT_PRIVATE::Fields(); }
