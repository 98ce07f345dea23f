# Checks the tables a Windows host reads from a plug-in DLL, from the file alone:
#   cmake -DDLL=<Name>.dll -DTEMPLATE=<Name> -DOBJDUMP=<objdump> -DWINDRES=<windres>
#         -DRESOURCE_IDS=<framework/resource_ids.h> -P check_dll.cmake
# - exports: exactly CreateEffect (ordinal 1) and GetNumEffects (ordinal 2), by name, in
#   a DLL that names itself <Name>.dll;
# - imports: system DLLs only (the C++ runtime is linked in);
# - resources: one string table in English (Singapore), language 0x4809, holding only
#   the display name IDS_EFFECT_NAME = the template's name.
# Prints what it found; a failure names the table and what is wrong.
foreach(variable DLL TEMPLATE OBJDUMP WINDRES RESOURCE_IDS)
  if(NOT ${variable})
    message(FATAL_ERROR "check_dll.cmake needs -D${variable}=...")
  endif()
endforeach()

set(failures "")

execute_process(COMMAND "${OBJDUMP}" -p "${DLL}" OUTPUT_VARIABLE headers RESULT_VARIABLE result ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed: ${error}")
endif()

# ---- Exports ----------------------------------------------------------------------------
string(REGEX MATCH "\nName[ \t]+[0-9a-fA-F]+ ([^\n]*)\n" match "${headers}")
set(dll_name "${CMAKE_MATCH_1}")
string(REGEX MATCH "\nOrdinal Base[ \t]+([0-9]+)\n" match "${headers}")
set(ordinal_base "${CMAKE_MATCH_1}")
string(REGEX MATCHALL "\n\t\\[ *[0-9]+\\] \\+base\\[ *[0-9]+\\] [0-9a-fA-F]+ Export RVA" addresses "${headers}")
list(LENGTH addresses address_count)
# "[Ordinal/Name Pointer] Table" lists each name with its index in the address table.
string(FIND "${headers}" "[Ordinal/Name Pointer] Table" names_at)
set(exports "")
if(names_at GREATER -1)
  string(SUBSTRING "${headers}" ${names_at} -1 name_table)
  string(REGEX MATCH "^[^\n]*\n((\t\\[ *[0-9]+\\] [^\n]*\n)*)" match "${name_table}")
  string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" entries "${CMAKE_MATCH_1}")
  foreach(entry IN LISTS entries)
    string(REGEX MATCH "\\[ *([0-9]+)\\] (.+)" match "${entry}")
    math(EXPR ordinal "${CMAKE_MATCH_1} + ${ordinal_base}")
    list(APPEND exports "${CMAKE_MATCH_2}@${ordinal}")
  endforeach()
endif()
message(STATUS "${dll_name} exports: ${exports} (${address_count} addresses)")
if(NOT dll_name STREQUAL "${TEMPLATE}.dll")
  list(APPEND failures "the export table names the DLL '${dll_name}', not ${TEMPLATE}.dll")
endif()
if(NOT exports STREQUAL "CreateEffect@1;GetNumEffects@2" OR NOT address_count EQUAL 2)
  list(APPEND failures "the exports are '${exports}' with ${address_count} addresses, not CreateEffect@1;GetNumEffects@2")
endif()

# ---- Imports ----------------------------------------------------------------------------
string(REGEX MATCHALL "\n\tDLL Name: [^\n]+" import_lines "${headers}")
set(imports "")
set(foreign "")
foreach(line IN LISTS import_lines)
  string(REGEX REPLACE "^\n\tDLL Name: " "" import "${line}")
  list(APPEND imports "${import}")
  string(TOLOWER "${import}" lower)
  if(NOT lower MATCHES "^(kernel32|user32|msvcrt)\\.dll$")
    list(APPEND foreign "${import}")
  endif()
endforeach()
message(STATUS "${dll_name} imports: ${imports}")
if(NOT imports OR foreign)
  list(APPEND failures "imports DLLs that are not the system's: '${foreign}'")
endif()

# ---- Resources --------------------------------------------------------------------------
file(STRINGS "${RESOURCE_IDS}" id_line REGEX "^#define IDS_EFFECT_NAME [0-9]+$")
string(REGEX REPLACE ".* " "" string_id "${id_line}")
execute_process(COMMAND "${WINDRES}" -i "${DLL}" -O rc OUTPUT_VARIABLE script RESULT_VARIABLE result
                ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${WINDRES} -i ${DLL} failed: ${error}")
endif()
string(REGEX MATCHALL "/\\* Type: [^\n]*" types "${script}")
string(REGEX MATCHALL "\nLANGUAGE [^\n]*" languages "${script}")
string(REGEX MATCHALL "\n  [0-9]+, \"[^\n]*\"" strings "${script}")
string(REPLACE "\n" "" languages "${languages}")
string(REPLACE "\n  " "" strings "${strings}")
message(STATUS "${dll_name} resources: ${types}; ${languages}; ${strings}")
# LANGUAGE 9, 18: LANG_ENGLISH and SUBLANG_ENGLISH_SINGAPORE, that is 18 << 10 | 9 = 0x4809.
if(NOT types STREQUAL "/* Type: stringtable" OR NOT languages STREQUAL "LANGUAGE 9, 18")
  list(APPEND failures "the resources are '${types}' in '${languages}', not one string table in language 0x4809")
endif()
if(NOT strings STREQUAL "${string_id}, \"${TEMPLATE}\"")
  list(APPEND failures "the string table holds '${strings}', not ${string_id}, \"${TEMPLATE}\"")
endif()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "${DLL}:\n  ${text}")
endif()
