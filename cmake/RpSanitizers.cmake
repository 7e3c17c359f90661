# Sanitizer builds apply to everything, stand-ins included, so a report from
# any corner of a test fails it.
if(RP_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(RP_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT RP_SANITIZE STREQUAL "")
  message(FATAL_ERROR "RP_SANITIZE must be empty, 'address' or 'thread', not '${RP_SANITIZE}'")
endif()
