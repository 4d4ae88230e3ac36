# Fails when a source file includes across the layers the wrong way:
#   the platform API and its portable rules (platform/, but not its backends) include no
#   toolkit header and nothing of the application;
#   the application's layers include no toolkit header and no backend, and none includes a
#   layer above it: common/ (below the rest), then settings/, then updater/, then assembly/ (on
#   top);
#   a backend (platform/gtk, platform/win32, platform/null) includes nothing of the application.
# Usage: cmake -DSOURCE_DIR=<app/src> -P check_layers.cmake
set(toolkit_headers "<(gtk|gdk|gdk-pixbuf|glib|gio|webkit2|webkit|libsoup|jsc|JavaScriptCore)/|<glib|<gio|<windows\\.h|<shellapi\\.h|<WebView2")
# The application's layers, lowest first: a layer may include those before it.
set(app_layers common settings updater assembly)
list(JOIN app_layers "|" app_layer_names)
set(app_headers "\"(${app_layer_names})/")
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
  elseif(source MATCHES "^(${app_layer_names})/")
    set(forbidden "${toolkit_headers}|${backend_headers}")
    string(REGEX MATCH "^[a-z]+" layer "${source}")
    list(FIND app_layers ${layer} index)
    math(EXPR first_above "${index} + 1")
    list(LENGTH app_layers layer_count)
    if(first_above LESS layer_count)
      list(SUBLIST app_layers ${first_above} -1 above)
      list(JOIN above "|" above)
      string(APPEND forbidden "|\"(${above})/")
    endif()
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
