# Which layer may use which: the link dependencies of each layer library, the folders whose
# headers its sources may include and the headers of those folders it must still not include. Shared by the configure-time link check and the include
# check (cmake -P cmake/CheckLayerIncludes.cmake), so that the rule is written once.
set(MORV_LAYERS rer_app rer_outgoing rer_incoming rer_nevora rer_ui rer_wiring)
set(MORV_LAYER_FOLDER_rer_app app)
set(MORV_LAYER_FOLDER_rer_outgoing outgoing)
set(MORV_LAYER_FOLDER_rer_incoming incoming)
set(MORV_LAYER_FOLDER_rer_nevora nevora)
set(MORV_LAYER_FOLDER_rer_ui ui)
set(MORV_LAYER_FOLDER_rer_wiring wiring)
set(MORV_LAYER_ALLOWS_rer_app "")
set(MORV_LAYER_ALLOWS_rer_outgoing rer_app rer_nevora)
set(MORV_LAYER_ALLOWS_rer_incoming rer_app rer_nevora)
set(MORV_LAYER_ALLOWS_rer_nevora rer_app)
set(MORV_LAYER_ALLOWS_rer_ui rer_app)
set(MORV_LAYER_ALLOWS_rer_wiring rer_app rer_outgoing rer_incoming rer_nevora rer_ui)
# The library: the layers see only its public face; the engine's folders stay its own.
set(MORV_LIBRARY_FOLDER lib)
set(MORV_LIBRARY_PUBLIC_FOLDER lib/include)
set(MORV_LIBRARY_ENGINE morvella_engine)

# Headers of a layer it may use that a layer must still not include: the roads reach the program
# only through app/RoadHost.h, never through the application object or the transfer controller.
set(MORV_ROAD_HIDDEN app/App.h app/Window1.h)
set(MORV_LAYER_HIDDEN_rer_outgoing ${MORV_ROAD_HIDDEN})
set(MORV_LAYER_HIDDEN_rer_incoming ${MORV_ROAD_HIDDEN})
set(MORV_LAYER_HIDDEN_rer_nevora ${MORV_ROAD_HIDDEN})

# Fails the configuration when a layer library links a layer it must not.
function(morv_check_layer_links)
    foreach(layer ${MORV_LAYERS})
        get_target_property(links ${layer} LINK_LIBRARIES)
        get_target_property(interface_links ${layer} INTERFACE_LINK_LIBRARIES)
        foreach(link ${links} ${interface_links})
            if(link STREQUAL MORV_LIBRARY_ENGINE)
                message(FATAL_ERROR "Layer ${layer} must not link the library's engine")
            endif()
            if(NOT link IN_LIST MORV_LAYERS OR link STREQUAL layer)
                continue()
            endif()
            if(NOT link IN_LIST MORV_LAYER_ALLOWS_${layer})
                message(FATAL_ERROR "Layer ${layer} must not link ${link}")
            endif()
        endforeach()
    endforeach()
endfunction()

# The layer folders a source of the given layer must not include a header from.
function(morv_forbidden_folders layer out)
    set(forbidden "")
    foreach(other ${MORV_LAYERS})
        if(other STREQUAL layer OR other IN_LIST MORV_LAYER_ALLOWS_${layer})
            continue()
        endif()
        list(APPEND forbidden ${MORV_LAYER_FOLDER_${other}})
    endforeach()
    set(${out} ${forbidden} PARENT_SCOPE)
endfunction()
