// zoltuser: adds, changes, removes and lists the appliance's users and groups.
//
//   zoltuser --root DIR add NAME --uid N --password PW [--admin] [--group GROUP]...
//   zoltuser --root DIR passwd NAME --password PW
//   zoltuser --root DIR remove NAME
//   zoltuser --root DIR group-add NAME [--gid N]
//   zoltuser --root DIR share-add NAME --path PATH
//   zoltuser --root DIR share-right SHARE (--user NAME | --group NAME) ro|rw|na|none
//   zoltuser --root DIR expire NAME --at EPOCH|never
//   zoltuser --root DIR priv NAME (--deny | --allow) PRIVILEGE [--from ADDRESS]
//   zoltuser --root DIR homes --type local|domain|ldap --enable|--disable
//   zoltuser --root DIR list          (one JSON object: users without password data, groups,
//                                      shares with their rights, the user-home service state)
//
// expire: the account expires at EPOCH (seconds since the epoch; a past time: expired now), or
// never (the default). priv: denies or grants an application privilege, from every client address
// or, with --from, from that address only (a rule for one address overrides the rule for all).
// By default every user holds every privilege from every address. homes: switches the user-home
// service on or off for one account type (account/user_home.h); it is on for every type by
// default.
//
// --root defaults to ZOLT_ROOT. Exit status 0 on success, 1 on a refused change, 2 on a usage
// error.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "account/account.h"
#include "account/share.h"
#include "account/user_home.h"
#include "json/json_text.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: zoltuser [--root DIR] add NAME --uid N --password PW [--admin] "
               "[--group GROUP]...\n"
               "       zoltuser [--root DIR] passwd NAME --password PW\n"
               "       zoltuser [--root DIR] remove NAME\n"
               "       zoltuser [--root DIR] group-add NAME [--gid N]\n"
               "       zoltuser [--root DIR] share-add NAME --path PATH\n"
               "       zoltuser [--root DIR] share-right SHARE (--user NAME | --group NAME) "
               "ro|rw|na|none\n"
               "       zoltuser [--root DIR] expire NAME --at EPOCH|never\n"
               "       zoltuser [--root DIR] priv NAME (--deny | --allow) PRIVILEGE "
               "[--from ADDRESS]\n"
               "       zoltuser [--root DIR] homes --type local|domain|ldap "
               "--enable|--disable\n"
               "       zoltuser [--root DIR] list\n");
  return 2;
}

bool ParseUnsigned(const char* text, unsigned& out) {
  if (text == nullptr || *text == '\0' || *text == '-') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long v = std::strtoul(text, &end, 10);
  if (errno != 0 || *end != '\0' || v > 0xffffffffUL) return false;
  out = static_cast<unsigned>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  size_t i = 0;
  if (i + 1 < args.size() && args[i] == "--root") {
    ::setenv("ZOLT_ROOT", args[i + 1].c_str(), 1);
    i += 2;
  }
  if (i >= args.size()) return Usage();
  std::string command = args[i++];
  std::string error;

  if (command == "list") {
    Json::Value out(Json::objectValue);
    out["users"] = Json::Value(Json::arrayValue);
    out["groups"] = Json::Value(Json::arrayValue);
    for (const ZOLT::Account::User& user : ZOLT::Account::ListUsers()) {
      Json::Value row(Json::objectValue);
      row["name"] = user.name;
      row["uid"] = user.uid;
      row["admin"] = user.admin;
      row["groups"] = Json::Value(Json::arrayValue);
      for (const std::string& g : user.groups) row["groups"].append(g);
      if (auto policy = ZOLT::Account::GetUserPolicy(user.name)) {
        if (policy->expire) row["expire"] = static_cast<Json::Int64>(*policy->expire);
        for (const auto& [privilege, rules] : policy->privileges) {
          for (const auto& [address, held] : rules) row["privileges"][privilege][address] = held;
        }
      }
      out["users"].append(row);
    }
    for (const ZOLT::Account::Group& group : ZOLT::Account::ListGroups()) {
      Json::Value row(Json::objectValue);
      row["name"] = group.name;
      row["gid"] = group.gid;
      out["groups"].append(row);
    }
    out["shares"] = Json::Value(Json::arrayValue);
    for (const ZOLT::Account::Share& share : ZOLT::Account::ListShares()) {
      Json::Value row(Json::objectValue);
      row["name"] = share.name;
      row["path"] = share.path;
      row["users"] = Json::Value(Json::objectValue);
      row["groups"] = Json::Value(Json::objectValue);
      for (const auto& [who, right] : share.users) row["users"][who] = right;
      for (const auto& [who, right] : share.groups) row["groups"][who] = right;
      out["shares"].append(row);
    }
    out["homes"] = Json::Value(Json::objectValue);
    for (const char* type : {"local", "domain", "ldap"}) {
      std::optional<bool> enabled = ZOLT::Account::GetUserHomeEnabled(
          static_cast<int>(*ZOLT::Account::AccountTypeFromName(type)));
      out["homes"][type] = enabled ? Json::Value(*enabled) : Json::Value();
    }
    std::printf("%s\n", Json::toString(out).c_str());
    return 0;
  }
  if (command == "homes") {
    // --type local|domain|ldap --enable|--disable
    if (args.size() - i != 3 || args[i] != "--type" ||
        (args[i + 2] != "--enable" && args[i + 2] != "--disable")) {
      return Usage();
    }
    std::optional<ZOLT::Account::AccountType> type =
        ZOLT::Account::AccountTypeFromName(args[i + 1]);
    if (!type) return Usage();
    if (!ZOLT::Account::SetUserHomeEnabled(static_cast<int>(*type), args[i + 2] == "--enable",
                                           &error)) {
      std::fprintf(stderr, "zoltuser: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }

  if (i >= args.size()) return Usage();
  std::string name = args[i++];
  if (command == "share-right") {
    // SHARE (--user NAME | --group NAME) RIGHT
    if (args.size() - i != 3 || (args[i] != "--user" && args[i] != "--group")) return Usage();
    const bool group = args[i] == "--group";
    std::string right = args[i + 2];
    if (right == "none") {
      right.clear();
    } else if (right != "ro" && right != "rw" && right != "na") {
      return Usage();
    }
    if (!ZOLT::Account::SetShareRight(name, group, args[i + 1], right, &error)) {
      std::fprintf(stderr, "zoltuser: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  if (command == "expire") {
    // NAME --at EPOCH|never
    if (args.size() - i != 2 || args[i] != "--at") return Usage();
    std::optional<long long> at;
    if (args[i + 1] != "never") {
      char* end = nullptr;
      errno = 0;
      const long long v = std::strtoll(args[i + 1].c_str(), &end, 10);
      if (args[i + 1].empty() || errno != 0 || *end != '\0') return Usage();
      at = v;
    }
    if (!ZOLT::Account::SetUserExpire(name, at, &error)) {
      std::fprintf(stderr, "zoltuser: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  if (command == "priv") {
    // NAME (--deny | --allow) PRIVILEGE [--from ADDRESS]
    const size_t left = args.size() - i;
    if ((left != 2 && left != 4) || (args[i] != "--deny" && args[i] != "--allow") ||
        (left == 4 && args[i + 2] != "--from")) {
      return Usage();
    }
    std::optional<std::string> from;
    if (left == 4) from = args[i + 3];
    if (!ZOLT::Account::SetUserPrivilege(name, args[i + 1], from, args[i] == "--allow", &error)) {
      std::fprintf(stderr, "zoltuser: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  const bool withOptions = i < args.size();
  ZOLT::Account::User user;
  user.name = name;
  bool haveUid = false;
  bool havePassword = false;
  std::string password;
  std::optional<unsigned> gid;
  std::string path;
  bool havePath = false;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    const char* next = i + 1 < args.size() ? args[i + 1].c_str() : nullptr;
    if (a == "--uid" && next && ParseUnsigned(next, user.uid)) {
      haveUid = true;
      ++i;
    } else if (a == "--gid" && next) {
      unsigned v = 0;
      if (!ParseUnsigned(next, v)) return Usage();
      gid = v;
      ++i;
    } else if (a == "--password" && next) {
      password = next;
      havePassword = true;
      ++i;
    } else if (a == "--group" && next) {
      user.groups.emplace_back(next);
      ++i;
    } else if (a == "--path" && next) {
      path = next;
      havePath = true;
      ++i;
    } else if (a == "--admin") {
      user.admin = true;
    } else {
      return Usage();
    }
  }

  bool ok = false;
  if (command == "add") {
    if (!haveUid || !havePassword) return Usage();
    ok = ZOLT::Account::AddUser(user, password, &error);
  } else if (command == "passwd") {
    if (!havePassword) return Usage();
    ok = ZOLT::Account::SetPassword(name, password, &error);
  } else if (command == "remove") {
    if (withOptions) return Usage();
    ok = ZOLT::Account::RemoveUser(name, &error);
  } else if (command == "group-add") {
    ok = ZOLT::Account::AddGroup(name, gid, &error);
  } else if (command == "share-add") {
    if (!havePath) return Usage();
    ok = ZOLT::Account::AddShare(name, path, &error);
  } else {
    return Usage();
  }
  if (!ok) {
    std::fprintf(stderr, "zoltuser: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
