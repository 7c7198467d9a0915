# The installed programs are stripped; the debug information of each stays
# beside the built program (app/sorrelvane.debug), which the stripped copy
# names (.gnu_debuglink, with its checksum) and with which it shares its build
# ID, so that a debugger reads a crash of the installed program with it. The
# compiler's version notes (.comment) are dropped: nothing reads them.
# Called in the folder that makes the program.
function(sorrelvane_split_debug_info program)
  add_custom_command(TARGET ${program} POST_BUILD VERBATIM
                     COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${program}> $<TARGET_FILE:${program}>.debug
                     COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment
                             --add-gnu-debuglink=$<TARGET_FILE:${program}>.debug
                             $<TARGET_FILE:${program}>)
endfunction()
