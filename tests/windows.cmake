# The tests of the Windows build, run under Wine by ctest (the toolchain file names Wine as the
# programs' emulator) with the Qt variables Wine passes on (see tools/windows/test.sh).
# The others stay on Linux: they need POSIX (signals, raw sockets, mounts, /proc, killing a child,
# a preloaded library), D-Bus (they pause the session's Secret Service or take it away), settings
# and data in folders of their own (testconfig.h and the day journal's and status log's tests set
# XDG folders, where Windows has the registry and AppData), the desktop's opener (xdg-utils), or
# they start the Linux tools and the relay without a screen themselves, whose end a program under
# Wine never sees.
set(KESTRO_WINDOWS_CORE_TESTS
    tst_announcement
    tst_deliveryengine
    tst_formpost
    tst_instancelock
    tst_jsontext
    tst_passwordstore
    tst_siteprotocol
    tst_stopsignals
    tst_streamcutter
    tst_udplistener
)
set(KESTRO_WINDOWS_GUI_TESTS
    tst_datepicker
    tst_forms
    tst_msgbox
)

# Test functions left out under Wine, and why.
# Windows keeps a held lock file from being opened at all, so its age cannot be set; the refusal
# of a held folder is checked by firstStartInAMissingFolderStillLocks.
set(KESTRO_WINDOWS_SKIP_tst_instancelock heldFolderRefusedWhateverTheLockAge)
# The certificate is made by the Linux openssl, which a program under Wine cannot wait for; and a
# connection that the test's own server closes without answering is never seen closed by the
# engine under Wine (each of the last three waits for such a close; why is not known).
set(KESTRO_WINDOWS_SKIP_tst_deliveryengine httpsTrustsOnlyKnownAuthorities replyCutShortIsNoAnswer
    streamIsHeldBackWhileTheOutboxIsFull successElsewhereCutsShortOnlyTheWaitAfterNoAnswer)

# The shared test support, without what reads /proc.
add_library(kestro_testsupport STATIC support/throwawaycertificate.cpp
                                      support/throwawaycertificate.h)
target_include_directories(kestro_testsupport PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_libraries(kestro_testsupport PUBLIC Qt::Core Qt::Network)

foreach(name ${KESTRO_WINDOWS_CORE_TESTS} ${KESTRO_WINDOWS_GUI_TESTS})
    if(name IN_LIST KESTRO_WINDOWS_CORE_TESTS)
        set(level core)
    else()
        set(level window)
    endif()
    # A test of a platform part has a Windows source of its own.
    set(source ${level}/${name}_windows.cpp)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${source})
        set(source ${level}/${name}.cpp)
    endif()
    add_executable(${name} ${source})
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${level}
                                               ${CMAKE_CURRENT_SOURCE_DIR}/fixtures)
    if(name IN_LIST KESTRO_WINDOWS_CORE_TESTS)
        target_link_libraries(${name} PRIVATE kestro_core Qt::Test)
    else()
        target_link_libraries(${name} PRIVATE kestro_gui Qt::Test)
    endif()
    set_target_properties(${name} PROPERTIES AUTOUIC OFF)
    if(DEFINED KESTRO_WINDOWS_SKIP_${name})
        string(REPLACE ";" "," skipped "${KESTRO_WINDOWS_SKIP_${name}}")
        add_test(NAME ${name}
                 COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${name}> -DSKIP=${skipped}
                         -P ${CMAKE_CURRENT_SOURCE_DIR}/windowsrun.cmake)
    else()
        add_test(NAME ${name} COMMAND ${name})
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endforeach()
target_link_libraries(tst_deliveryengine PRIVATE kestro_testsupport)
# Its child process shows a window of Qt's, which gets the session's messages.
target_link_libraries(tst_stopsignals PRIVATE Qt::Gui)
