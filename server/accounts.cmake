# The account service: its own library, linked into tumblefern-server and the tests.
find_package(Threads REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(ACCOUNTS_SQLITE REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(ACCOUNTS_PQ REQUIRED IMPORTED_TARGET libpq)
find_package(CURL REQUIRED)
add_library(server_accounts STATIC
  ${CMAKE_CURRENT_LIST_DIR}/accounts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/account_sentences.cpp
  ${CMAKE_CURRENT_LIST_DIR}/account_util.cpp
  ${CMAKE_CURRENT_LIST_DIR}/basics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/account_store_sqlite.cpp
  ${CMAKE_CURRENT_LIST_DIR}/account_store_postgres.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mail.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reset_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sql_schema.cpp)
target_include_directories(server_accounts PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(server_accounts PUBLIC account_rules PkgConfig::SODIUM PkgConfig::ACCOUNTS_SQLITE PkgConfig::ACCOUNTS_PQ
                      CURL::libcurl nlohmann_json::nlohmann_json Threads::Threads)

tf_warnings(server_accounts)

# The server library that holds every api_*.cpp (when this folder has one) needs the same
# libraries, whatever the order its CMakeLists sets things up in.
function(tf_accounts_link_server)
  if(TARGET tumblefern_server)
    target_link_libraries(tumblefern_server PUBLIC PkgConfig::SODIUM PkgConfig::ACCOUNTS_SQLITE PkgConfig::ACCOUNTS_PQ
                          CURL::libcurl nlohmann_json::nlohmann_json)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL tf_accounts_link_server)
