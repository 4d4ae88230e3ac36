# Fails when a source file includes across the layers the wrong way:
#   the platform API and its portable rules (platform/, but not its backends) include no
#   toolkit header and nothing of the application;
#   the application (common/, lib/, settings/, updater/) includes no toolkit header and no backend;
#   a backend (platform/gtk, platform/win32, platform/null) includes nothing of the application.
# Usage: cmake -DSOURCE_DIR=<app/src> -P check_layers.cmake
set(toolkit_headers "<(gtk|gdk|gdk-pixbuf|glib|gio|webkit2|webkit|libsoup|jsc|JavaScriptCore)/|<glib|<gio|<windows\\.h|<shellapi\\.h|<WebView2")
set(app_headers "\"(common|lib|settings|updater)/")
set(backend_headers "\"platform/(gtk|win32|null)/")

get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.cpp ${SOURCE_DIR}/*.hpp)
set(faults "")
foreach(source IN LISTS sources)
  file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include")
  if(source MATCHES "^platform/(gtk|win32|null)/")
    set(forbidden "${app_headers}")
  elseif(source MATCHES "^platform/")
    set(forbidden "${toolkit_headers}|${app_headers}|${backend_headers}")
  elseif(source MATCHES "^(common|lib|settings|updater)/")
    set(forbidden "${toolkit_headers}|${backend_headers}")
  else()
    continue()  # main.cpp puts the layers together
  endif()
  foreach(line IN LISTS includes)
    if(line MATCHES "${forbidden}")
      string(APPEND faults "  ${source}: ${line}\n")
    endif()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "includes that cross the layers the wrong way:\n${faults}")
endif()
list(LENGTH sources count)
message(STATUS "${count} sources keep to their layers")
