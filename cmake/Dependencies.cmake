# Third-party pieces, all from Debian's packages. The Windows build reuses the header-only
# libraries through folders that hold only them, never the host's whole /usr/include.

set(TARVO_GENERATED_INCLUDE ${CMAKE_BINARY_DIR}/generated)

function(tarvo_header_folder name source)
    set(folder ${CMAKE_BINARY_DIR}/header-only/${name})
    file(MAKE_DIRECTORY ${folder})
    get_filename_component(leaf ${source} NAME)
    if(NOT EXISTS ${folder}/${leaf})
        file(CREATE_LINK ${source} ${folder}/${leaf} SYMBOLIC)
    endif()
    add_library(tarvo_${name} INTERFACE)
    target_include_directories(tarvo_${name} SYSTEM INTERFACE ${folder})
endfunction()

if(WIN32)
    tarvo_header_folder(boost /usr/include/boost)
    tarvo_header_folder(json /usr/include/nlohmann)
    target_link_libraries(tarvo_boost INTERFACE ws2_32 mswsock)

    add_library(tarvo_gcrypt INTERFACE)
    target_link_libraries(tarvo_gcrypt INTERFACE gcrypt gpg-error ws2_32)

    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

    add_compile_definitions(UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0A00)
    add_compile_options(-Werror=return-type)
    # A static executable: Wine and users' machines have no MinGW runtime DLLs.
    add_link_options(-static -static-libgcc -static-libstdc++)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/cmake/wine-run ${CMAKE_BINARY_DIR}/wineprefix)
else()
    find_package(GTest REQUIRED)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(GCRYPT REQUIRED IMPORTED_TARGET libgcrypt)
    add_library(tarvo_gcrypt INTERFACE)
    target_link_libraries(tarvo_gcrypt INTERFACE PkgConfig::GCRYPT)

    add_library(tarvo_boost INTERFACE)
    find_package(Threads REQUIRED)
    target_link_libraries(tarvo_boost INTERFACE Threads::Threads)
    add_library(tarvo_json INTERFACE)

    if(TARVO_SANITIZE)
        add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                            -fno-sanitize-recover=undefined)
        add_link_options(-fsanitize=address,undefined)
    endif()
    if(TARVO_FUZZ)
        # Every block and comparison reports to libFuzzer (fuzz/coverage.cpp).
        add_compile_options(-fsanitize-coverage=trace-pc,trace-cmp)
    endif()
    if(TARVO_TSAN)
        # Boost.Asio uses fences, which the race checker cannot see; it warns about each.
        add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
        add_link_options(-fsanitize=thread)
    endif()
endif()

# A test executable whose cases ctest lists one by one. Under Wine the listing runs at test
# time, so building never needs Wine.
function(tarvo_add_test name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
    tarvo_warnings(${name})
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                         PROPERTIES TIMEOUT 300)
endfunction()
