# make install: the program on the PATH, its read-only data under
# share/kestrune, a desktop entry, icons and a man page. Every file written
# and every folder made is recorded per destination (DESTDIR + prefix) in the
# build folder, so that make uninstall removes exactly those.
set(ks_install_records ${CMAKE_BINARY_DIR}/install-records)

install(CODE "set(ks_records \"${ks_install_records}\")
set(ks_stage \"${KS_STAGE_DIR}\")")
install(CODE [[
cmake_path(SET ks_root NORMALIZE "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "(.)/$" "\\1" ks_root "${ks_root}")
string(MD5 ks_key "${ks_root}")
set(ks_record "${ks_records}/${ks_key}.txt")
set(ks_folders "")
if(EXISTS "${ks_record}")
    file(STRINGS "${ks_record}" ks_old REGEX "^folder ")
    foreach(line IN LISTS ks_old)
        string(SUBSTRING "${line}" 7 -1 folder)
        list(APPEND ks_folders "${folder}")
    endforeach()
endif()
# The folders this install is about to make: the prefix and its parents
# that do not exist yet, and each folder below it that the files need.
set(ks_wanted bin share share/applications share/man share/man/man6 share/icons share/icons/hicolor
    share/kestrune)
foreach(size 48 128 256)
    list(APPEND ks_wanted share/icons/hicolor/${size}x${size} share/icons/hicolor/${size}x${size}/apps)
endforeach()
file(GLOB_RECURSE ks_stage_folders LIST_DIRECTORIES true RELATIVE "${ks_stage}" "${ks_stage}/*")
foreach(folder IN LISTS ks_stage_folders)
    if(IS_DIRECTORY "${ks_stage}/${folder}")
        list(APPEND ks_wanted "share/kestrune/${folder}")
    endif()
endforeach()
set(ks_up "${ks_root}")
while(NOT ks_up STREQUAL "" AND NOT ks_up STREQUAL "/" AND NOT EXISTS "${ks_up}")
    list(APPEND ks_folders "${ks_up}")
    get_filename_component(ks_up "${ks_up}" DIRECTORY)
endwhile()
foreach(folder IN LISTS ks_wanted)
    if(NOT EXISTS "${ks_root}/${folder}")
        list(APPEND ks_folders "${ks_root}/${folder}")
    endif()
endforeach()
list(REMOVE_DUPLICATES ks_folders)
]])

install(TARGETS kestrune RUNTIME DESTINATION bin)
install(DIRECTORY ${KS_STAGE_DIR}/ DESTINATION share/kestrune
    PATTERN kestrune EXCLUDE PATTERN "*.tmp" EXCLUDE)
install(FILES ${CMAKE_SOURCE_DIR}/tools/install/kestrune.desktop DESTINATION share/applications)
install(FILES ${CMAKE_SOURCE_DIR}/tools/install/kestrune.6 DESTINATION share/man/man6)
foreach(size 48 128 256)
    install(FILES ${KS_ICON_DIR}/hicolor/${size}x${size}/apps/kestrune.png
        DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()

install(CODE [[
file(MAKE_DIRECTORY "${ks_records}")
set(ks_text "")
foreach(folder IN LISTS ks_folders)
    string(APPEND ks_text "folder ${folder}\n")
endforeach()
foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    string(APPEND ks_text "file $ENV{DESTDIR}${file}\n")
endforeach()
file(WRITE "${ks_record}" "${ks_text}")
]])
