# Lists every writable variable that the firmware library defines (sections
# .data and .bss, read with nm) and writes a C++ table of their addresses and
# sizes. A variable that no firmware header declares fails the build here.
# Inputs: NM, LIBRARY, OUTPUT, HEADERS (;-separated).
execute_process(COMMAND ${NM} -f sysv --defined-only ${LIBRARY}
                OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(names "")
foreach(line IN LISTS lines)
  string(REPLACE "|" ";" fields "${line}")
  list(LENGTH fields count)
  if(count LESS 7)
    continue()
  endif()
  list(GET fields 0 name)
  list(GET fields 2 class)
  list(GET fields 6 section)
  string(STRIP "${name}" name)
  string(STRIP "${class}" class)
  string(STRIP "${section}" section)
  if(NOT section MATCHES "^\\.(data|bss)" OR section MATCHES "^\\.data\\.rel\\.ro" OR name MATCHES "^__")
    continue()   # read-only after relocation, or the sanitizers' own bookkeeping
  endif()
  if(class MATCHES "^[db]$")
    message(FATAL_ERROR "firmware variable ${name} has internal linkage: a board could not restore it")
  endif()
  if(NOT class MATCHES "^[DB]$")
    continue()
  endif()
  list(APPEND names "${name}")
endforeach()
list(REMOVE_DUPLICATES names)
list(SORT names)

set(text "// Generated from the firmware's object code; do not edit.\n")
foreach(header IN LISTS HEADERS)
  string(APPEND text "#include \"${header}\"\n")
endforeach()
string(APPEND text "#include \"sim/firmware_state.h\"\n\nnamespace zy::sim {\nnamespace {\n"
  "template <class T>\nFirmwareRegion region(T& variable, const char* name) {\n"
  "    return {const_cast<std::byte*>(reinterpret_cast<const volatile std::byte*>(&variable)), sizeof(T), name};\n"
  "}\n}  // namespace\n\nstd::span<const FirmwareRegion> firmware_regions() {\n"
  "    static const FirmwareRegion regions[] = {\n")
foreach(name IN LISTS names)
  string(APPEND text "        region(${name}, \"${name}\"),\n")
endforeach()
string(APPEND text "    };\n    return regions;\n}\n\n}  // namespace zy::sim\n")
file(WRITE ${OUTPUT}.tmp "${text}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
