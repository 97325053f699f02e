# Builds the Mozilla root set of Debian's ca-certificates into the program: a generated source
# that defines tarvo::embedded_ca_bundle(). Nothing is copied into the source tree.

if(CMAKE_SCRIPT_MODE_FILE)
    # cmake -P mode: INPUT (PEM file) and optionally EXTRA (one more PEM file) -> OUTPUT (C++
    # source).
    file(READ ${INPUT} hex HEX)
    string(LENGTH "${hex}" hex_length)
    if(hex_length EQUAL 0)
        message(FATAL_ERROR "${INPUT} is empty")
    endif()
    if(EXTRA)
        file(READ ${EXTRA} extra_hex HEX)
        # A line feed between the two, in case the first file does not end with one.
        string(APPEND hex "0a${extra_hex}")
    endif()
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
    file(WRITE ${OUTPUT}.tmp
        "// Generated from ${INPUT} ${EXTRA}; do not edit.\n"
        "#include \"net/ca_bundle.h\"\n\n"
        "namespace tarvo {\nnamespace {\nconst unsigned char bundle[] = {\n${bytes}\n};\n}  // namespace\n\n"
        "std::string_view embedded_ca_bundle() {\n"
        "    return {reinterpret_cast<const char*>(bundle), sizeof bundle};\n}\n\n}  // namespace tarvo\n")
    file(RENAME ${OUTPUT}.tmp ${OUTPUT})
    return()
endif()

set(TARVO_CA_BUNDLE /etc/ssl/certs/ca-certificates.crt CACHE FILEPATH
    "PEM file of the root certification authorities built into the program")

if(NOT EXISTS ${TARVO_CA_BUNDLE})
    message(FATAL_ERROR "Root certificate file ${TARVO_CA_BUNDLE} is missing: install ca-certificates")
endif()

# Adds the generated source to `target`: the Mozilla set, then the build's extra CA if any
# (TARVO_EXTRA_CA_FILE_VALUE, see Constants.cmake).
function(tarvo_embed_ca_bundle target)
    set(output ${CMAKE_BINARY_DIR}/generated/net/ca_bundle_data.cpp)
    add_custom_command(
        OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -DINPUT=${TARVO_CA_BUNDLE} "-DEXTRA=${TARVO_EXTRA_CA_FILE_VALUE}"
                -DOUTPUT=${output} -P ${CMAKE_SOURCE_DIR}/cmake/EmbedCaBundle.cmake
        DEPENDS ${TARVO_CA_BUNDLE} ${TARVO_EXTRA_CA_FILE_VALUE}
                ${CMAKE_SOURCE_DIR}/cmake/EmbedCaBundle.cmake
        COMMENT "Embedding root certificates from ${TARVO_CA_BUNDLE}"
        VERBATIM)
    target_sources(${target} PRIVATE ${output})
endfunction()
