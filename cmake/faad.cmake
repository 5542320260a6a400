# The FAAD2 decoder: the system's libfaad, or an imported build given by BRELK_FAAD_LIBRARY
# and BRELK_FAAD_INCLUDE_DIR.
if(NOT TARGET brelk::faad)
  if(NOT BRELK_FAAD_LIBRARY)
    find_library(BRELK_FAAD_LIBRARY NAMES faad REQUIRED)
  endif()
  if(NOT BRELK_FAAD_INCLUDE_DIR)
    find_path(BRELK_FAAD_INCLUDE_DIR neaacdec.h REQUIRED)
  endif()
  add_library(brelk::faad UNKNOWN IMPORTED)
  set_target_properties(brelk::faad PROPERTIES
    IMPORTED_LOCATION ${BRELK_FAAD_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${BRELK_FAAD_INCLUDE_DIR})
endif()
