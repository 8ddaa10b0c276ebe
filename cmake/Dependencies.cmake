# Third-party libraries, all from Debian packages (scripts/setup.sh installs them).
find_package(PkgConfig REQUIRED)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(PCRECPP REQUIRED IMPORTED_TARGET libpcrecpp)
pkg_check_modules(PCRE REQUIRED IMPORTED_TARGET libpcre)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(RAPIDJSON REQUIRED IMPORTED_TARGET RapidJSON)
# The word analyser of the search indexing.
pkg_check_modules(LUCENEPP REQUIRED IMPORTED_TARGET liblucene++)
pkg_check_modules(EXIV2 REQUIRED IMPORTED_TARGET exiv2)
pkg_check_modules(ZLIB_PC REQUIRED IMPORTED_TARGET zlib)
find_package(Threads REQUIRED)

if(ZOLTSH_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(ZOLTSH_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
find_package(OpenSSL REQUIRED)
find_package(Boost REQUIRED COMPONENTS system date_time iostreams)
# The catalogue database's client library (platform/db, and the tests' own administration).
pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET GLOBAL libpq)
