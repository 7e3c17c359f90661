# Compares the dynamic symbol table of the shipped library with the names it
# may export. Run as: cmake -DLIBRARY=path -DNM=nm -P check_exports.cmake
#
# Every defined dynamic symbol must be an entry point, a function or
# variable of the two C modules, or a member, vtable or type information of
# a runtime class; and each of those must be there.

cmake_policy(SET CMP0057 NEW)  # if(... IN_LIST ...)

set(c_names
  rpHandlerInit
  system_secure system_secure_ex system_check_user_input
  system_exec_set_command_arg system_exec_command
  lpusb_file reconfig_call is_low_power_usb_enabled configure_low_power_usb
  background_reconfig lpusb_get_vdisks_config lpusb_set_vdisks_config
  lpusb_get_vdisks_usage lpusb_set_vdisks_usage)
set(classes Monitor MonitorLock ALog AComponentLog Exception NumberFormatException AInteger
            TOVClient)
# TOVClient has no virtual operations, so no vtable or type information.
set(polymorphic Monitor MonitorLock ALog AComponentLog Exception NumberFormatException AInteger)

execute_process(COMMAND ${NM} -D --defined-only --demangle ${LIBRARY}
                OUTPUT_VARIABLE table RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()

set(class_alternatives "")
foreach(c IN LISTS classes)
  list(APPEND class_alternatives ${c})
endforeach()
list(JOIN class_alternatives "|" class_regex)

set(found "")
set(unexpected "")
string(REPLACE "\n" ";" lines "${table}")
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  # "<address> <type> <name>"; the name may contain blanks.
  if(NOT line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
    message(FATAL_ERROR "cannot read nm line: ${line}")
  endif()
  set(name "${CMAKE_MATCH_1}")
  list(APPEND found "${name}")
  if(name IN_LIST c_names)
    continue()
  endif()
  if(name MATCHES "^(${class_regex})::" OR
     name MATCHES "^(vtable for|typeinfo for|typeinfo name for) (${class_regex})$")
    continue()
  endif()
  list(APPEND unexpected "${name}")
endforeach()

set(missing "")
foreach(n IN LISTS c_names)
  if(NOT n IN_LIST found)
    list(APPEND missing "${n}")
  endif()
endforeach()
foreach(c IN LISTS polymorphic)
  foreach(kind "vtable for" "typeinfo for" "typeinfo name for")
    if(NOT "${kind} ${c}" IN_LIST found)
      list(APPEND missing "${kind} ${c}")
    endif()
  endforeach()
endforeach()
foreach(c IN LISTS classes)
  set(has_member FALSE)
  foreach(n IN LISTS found)
    if(n MATCHES "^${c}::${c}\\(")
      set(has_member TRUE)
    endif()
  endforeach()
  if(NOT has_member)
    list(APPEND missing "${c}::${c}(...)")
  endif()
endforeach()

if(unexpected OR missing)
  list(JOIN unexpected "\n  " u)
  list(JOIN missing "\n  " m)
  message(FATAL_ERROR "export table of ${LIBRARY} differs\nunexpected:\n  ${u}\nmissing:\n  ${m}")
endif()
list(LENGTH found n)
message(STATUS "${LIBRARY}: ${n} exported names, all expected")
