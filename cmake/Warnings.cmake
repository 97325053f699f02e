function(tarvo_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wnon-virtual-dtor
                                             -Wno-missing-field-initializers)
    if(TARVO_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
