# The installer, TarvoDriveSetup, built by scripts/dist from this build's programs and the
# stand-ins of its two outside inputs, then installed, updated and removed under Wine.

find_program(TARVO_WIXL wixl REQUIRED)
find_program(TARVO_MAKENSIS makensis REQUIRED)
find_program(TARVO_OSSLSIGNCODE osslsigncode REQUIRED)
set(installer_sources
    ${CMAKE_SOURCE_DIR}/scripts/dist ${CMAKE_SOURCE_DIR}/installer/TarvoDriveSetup.nsi
    ${CMAKE_SOURCE_DIR}/installer/texts.nsh)

# WinFsp's package: a real Windows Installer package, which the installer runs with msiexec as
# it runs WinFsp's own.
set(stand_in_dir ${CMAKE_CURRENT_BINARY_DIR}/winfsp-stand-in)
file(MAKE_DIRECTORY ${stand_in_dir})
file(WRITE ${stand_in_dir}/winfsp-x64.dll "WinFsp stand-in\n")
set(winfsp_stand_in ${CMAKE_CURRENT_BINARY_DIR}/winfsp-stand-in.msi)
set(winfsp_asking_restart ${CMAKE_CURRENT_BINARY_DIR}/winfsp-stand-in-restart.msi)
set(wxs ${CMAKE_CURRENT_SOURCE_DIR}/installer/winfsp_stand_in.wxs)
add_custom_command(
    OUTPUT ${winfsp_stand_in} ${winfsp_asking_restart}
    COMMAND ${TARVO_WIXL} -D AskRestart=no -o ${winfsp_stand_in} ${wxs}
    COMMAND ${TARVO_WIXL} -D AskRestart=yes -o ${winfsp_asking_restart} ${wxs}
    WORKING_DIRECTORY ${stand_in_dir}
    DEPENDS ${wxs}
    VERBATIM)
add_custom_target(winfsp_stand_in ALL DEPENDS ${winfsp_stand_in} ${winfsp_asking_restart})
# And a package msiexec cannot open.
set(winfsp_broken ${CMAKE_CURRENT_BINARY_DIR}/winfsp-broken.msi)
file(WRITE ${winfsp_broken} "not a Windows Installer package\n")

# The next release for the update test: tarvo_drive.exe as it is, one patch version up. Only
# the sources that read build_config.h differ, so only they are compiled again, against a
# build_config.h of that version; linked ahead of the libraries, they stand in for the
# libraries' own copies.
set(version_readers src/app/program.cpp src/app/startup.cpp src/auth/service.cpp
                    src/tray_model/tray_menu.cpp src/update/update.cpp)
file(GLOB_RECURSE product_sources RELATIVE ${CMAKE_SOURCE_DIR}
     ${CMAKE_SOURCE_DIR}/src/*.cpp ${CMAKE_SOURCE_DIR}/src/*.h)
set(found_readers "")
foreach(source IN LISTS product_sources)
    file(STRINGS ${CMAKE_SOURCE_DIR}/${source} includes REGEX "^#include \"build_config.h\"")
    if(includes)
        list(APPEND found_readers ${source})
    endif()
endforeach()
list(SORT found_readers)
set(expected_readers ${version_readers})
list(SORT expected_readers)
if(NOT found_readers STREQUAL expected_readers)
    message(FATAL_ERROR "tests/windows/installer/installer_tests.cmake: the sources that include "
                        "build_config.h are now ${found_readers}; list them in version_readers")
endif()
if(NOT TARVO_APP_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "TARVO_APP_VERSION ${TARVO_APP_VERSION} is not three numbers")
endif()
set(next_major ${CMAKE_MATCH_1})
set(next_minor ${CMAKE_MATCH_2})
math(EXPR next_patch "${CMAKE_MATCH_3} + 1")
set(TARVO_NEXT_VERSION "${next_major}.${next_minor}.${next_patch}")

function(tarvo_configure_next_version_files)
    set(TARVO_APP_VERSION ${TARVO_NEXT_VERSION})
    set(TARVO_VERSION_COMMAS "${next_major},${next_minor},${next_patch},0")
    set(TARVO_VERSION_QUAD "${next_major}.${next_minor}.${next_patch}.0")
    set(next ${CMAKE_CURRENT_BINARY_DIR}/next)
    set(TARVO_MANIFEST_FILE ${next}/tarvo_drive.manifest)
    set(TARVO_ICON_FILE ${CMAKE_BINARY_DIR}/src/app/tarvo_drive.ico)
    configure_file(${CMAKE_SOURCE_DIR}/cmake/build_config.h.in ${next}/generated/build_config.h @ONLY)
    configure_file(${CMAKE_SOURCE_DIR}/src/windows/resources/tarvo_drive.manifest
                   ${TARVO_MANIFEST_FILE} @ONLY)
    configure_file(${CMAKE_SOURCE_DIR}/src/windows/resources/tarvo_drive.rc.in
                   ${next}/tarvo_drive.rc @ONLY)
endfunction()
tarvo_configure_next_version_files()

list(TRANSFORM version_readers PREPEND ${CMAKE_SOURCE_DIR}/)
add_executable(tarvo_drive_next WIN32 ${CMAKE_SOURCE_DIR}/src/windows/entry.cpp ${version_readers}
               ${CMAKE_CURRENT_BINARY_DIR}/next/tarvo_drive.rc)
target_include_directories(tarvo_drive_next BEFORE PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/next/generated)
target_link_options(tarvo_drive_next PRIVATE -municode)
target_link_libraries(tarvo_drive_next PRIVATE tarvo_app tarvo_os_basics shell32)
set_target_properties(tarvo_drive_next PROPERTIES
    OUTPUT_NAME tarvo_drive RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/next/bin)
tarvo_warnings(tarvo_drive_next)
# Its icon is drawn for tarvo_drive.
add_dependencies(tarvo_drive_next tarvo_drive)
add_custom_command(TARGET tarvo_drive_next POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:signal_helper> ${CMAKE_CURRENT_BINARY_DIR}/next/bin/)

# The two development installers: this version and the next.
set(installers ${CMAKE_CURRENT_BINARY_DIR}/installers)
set(icon ${CMAKE_BINARY_DIR}/src/app/tarvo_drive.ico)
add_custom_command(
    OUTPUT ${installers}/current/TarvoDriveSetup-dev.exe
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/dist --installer $<TARGET_FILE_DIR:tarvo_drive>
            ${installers}/current --rclone $<TARGET_FILE:rclone_stand_in> --winfsp ${winfsp_stand_in}
            --icon ${icon}
    DEPENDS tarvo_drive signal_helper rclone_stand_in ${winfsp_stand_in} ${installer_sources}
    VERBATIM)
add_custom_command(
    OUTPUT ${installers}/next/TarvoDriveSetup-dev.exe
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/dist --installer ${CMAKE_CURRENT_BINARY_DIR}/next/bin
            ${installers}/next --rclone $<TARGET_FILE:rclone_stand_in> --winfsp ${winfsp_stand_in}
            --icon ${icon} --version ${TARVO_NEXT_VERSION}
    DEPENDS tarvo_drive_next signal_helper rclone_stand_in ${winfsp_stand_in} ${installer_sources}
    VERBATIM)
# Two small installers for WinFsp's package failing and asking for a restart: their programs
# are signal_helper.exe under both names, as only the exit code counts.
foreach(variant broken restart)
    set(small_bin ${CMAKE_CURRENT_BINARY_DIR}/small-${variant}/bin)
    if(variant STREQUAL broken)
        set(package ${winfsp_broken})
    else()
        set(package ${winfsp_asking_restart})
    endif()
    add_custom_command(
        OUTPUT ${installers}/${variant}/TarvoDriveSetup-dev.exe
        COMMAND ${CMAKE_COMMAND} -E make_directory ${small_bin}
        COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:signal_helper> ${small_bin}/tarvo_drive.exe
        COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:signal_helper> ${small_bin}/signal_helper.exe
        COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/dist --installer ${small_bin} ${installers}/${variant}
                --rclone $<TARGET_FILE:signal_helper> --winfsp ${package} --icon ${icon}
                --version ${TARVO_APP_VERSION}
        DEPENDS signal_helper tarvo_drive ${package} ${installer_sources}
        VERBATIM)
endforeach()
add_custom_target(test_installers ALL
    DEPENDS ${installers}/current/TarvoDriveSetup-dev.exe ${installers}/next/TarvoDriveSetup-dev.exe
            ${installers}/broken/TarvoDriveSetup-dev.exe ${installers}/restart/TarvoDriveSetup-dev.exe)

# Install, run, refuse a reinstall over the running copy, update in place through the
# program's hand-off, uninstall: in that order, in a fresh Wine prefix of their own, with the
# service simulator on the development origin's port.
add_executable(installer_tests installer/installer_test.cpp)
target_link_libraries(installer_tests PRIVATE tarvo_account tarvo_os_services ole32 uuid version
                      GTest::gtest_main)
tarvo_warnings(installer_tests)
target_compile_definitions(installer_tests PRIVATE
    TARVO_TEST_INSTALLER="${installers}/current/TarvoDriveSetup-dev.exe"
    TARVO_TEST_INSTALLER_NEXT="${installers}/next/TarvoDriveSetup-dev.exe"
    TARVO_TEST_INSTALLER_WINFSP_BROKEN="${installers}/broken/TarvoDriveSetup-dev.exe"
    TARVO_TEST_INSTALLER_WINFSP_RESTART="${installers}/restart/TarvoDriveSetup-dev.exe"
    TARVO_TEST_WINFSP_STAND_IN="${winfsp_stand_in}"
    TARVO_TEST_NEXT_VERSION="${TARVO_NEXT_VERSION}")
add_dependencies(installer_tests test_installers)
find_program(TARVO_NODE node REQUIRED)
add_test(NAME Installer.InstallRunUpdateUninstall
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/installer/run_in_fresh_prefix.sh
                 ${CMAKE_CURRENT_BINARY_DIR}/installer-prefix $<TARGET_FILE:installer_tests>
                 ${installers}/next/TarvoDriveSetup-dev.exe ${TARVO_NEXT_VERSION} ${TARVO_NODE})
set_tests_properties(Installer.InstallRunUpdateUninstall PROPERTIES
    TIMEOUT 600 RESOURCE_LOCK service_port_8787)

# The release checks and Authenticode signing, on the build machine.
add_test(NAME Installer.ReleaseChecksAndSigning
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/installer/release_test.sh
                 $<TARGET_FILE_DIR:tarvo_drive> ${CMAKE_CURRENT_BINARY_DIR}/release-test
                 $<TARGET_FILE:rclone_stand_in> ${winfsp_stand_in} ${icon})
set_tests_properties(Installer.ReleaseChecksAndSigning PROPERTIES TIMEOUT 300)
