# Each system seam is a header in portable types, its portable part in
# <name>.cpp where it has one, and a file per system beside it:
# <name>_linux.cpp and <name>_windows.cpp. This adds the one for the system
# built for, for each name given, from src/<folder>.
function(quillmeadow_system_sources target folder)
  if(WIN32)
    set(system windows)
  else()
    set(system linux)
  endif()
  foreach(name IN LISTS ARGN)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/${folder}/${name}_${system}.cpp)
  endforeach()
endfunction()
