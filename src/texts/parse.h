/*
 * Portuguese causes for rejected JSON, numbers, URLs, IPv4 and IPv6 addresses, domain names with
 * Punycode, UTF-8, base64 and hexadecimal. Most are lowercase fragments with no final period.
 * at_byte can then append where the JSON reader stopped. The member builders each describe one
 * named member of a JSON object. The encoding builders take the encoding's name, so one phrase
 * serves both base64 and base64url.
 */
#pragma once
// What the readers of JSON, URLs, host names and encodings say about bad input: causes
// below a message that names what was being read.

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvo::texts::parse {

inline constexpr char JSON_INVALID[] = "JSON inválido";
inline constexpr char JSON_NOT_OBJECT[] = "o valor JSON não é um objeto";
// number_too_large(32, "4294967296") gives "número grande demais para 32 bits: 4294967296".
inline std::string number_too_large(int bits, std::string_view text) {
    return "número grande demais para " + std::to_string(bits) + " bits: " + std::string(text);
}

// Same words as NUMBER_INVALID, with the bad text appended after a colon.
inline std::string number_invalid(std::string_view text) {
    return "número inválido: " + std::string(text);
}

inline std::string member_unknown_expected(std::string_view name, std::string_view expected) {
    // Puts double quotes around the name itself, so here the name goes in unquoted, unlike
    // member_repeated, whose name comes already quoted. expected is inserted as given.
    return "membro desconhecido: \"" + std::string(name) +
           "\"; esperados: " + std::string(expected);
}

inline constexpr char JSON_NOT_WRITTEN[] = "JSON não pôde ser escrito";
inline constexpr char ADDRESS_INVALID[] = "Endereço inválido";
inline constexpr char ADDRESS_UNSUPPORTED[] = "Endereço não suportado";
// Ends with a period, unlike the lowercase causes around it.
inline constexpr char ONLY_HTTP[] = "só http e https.";
inline constexpr char SCHEME_MISSING[] = "falta o esquema (http:// ou https://)";
inline constexpr char HOST_MISSING_AFTER_CREDENTIALS[] = "falta o host depois das credenciais";
inline constexpr char HOST_MISSING[] = "falta o host";
// 65535 is the largest value a 16-bit port number can hold.
inline constexpr char PORT_ABOVE_LIMIT[] = "porta acima de 65535";
inline constexpr char PORT_INVALID[] = "porta inválida";
// The same text that encoding_length_invalid("base64") builds, so changing only one wording makes
// the two disagree.
inline constexpr char BASE64_LENGTH_INVALID[] = "base64 com comprimento inválido";
// HEX_ODD_DIGITS is about the count of digits and HEX_CHARACTER_INVALID about a digit that is not
// hexadecimal.
inline constexpr char HEX_ODD_DIGITS[] = "hexadecimal com número ímpar de dígitos";
inline constexpr char HEX_CHARACTER_INVALID[] = "hexadecimal com caractere inválido";
inline constexpr char JSON_TRAILING_TEXT[] = "texto depois do valor";
inline constexpr char JSON_UNEXPECTED_END[] = "fim inesperado";
inline constexpr char JSON_VALUE_INVALID[] = "valor inválido";
// Reported when the reader's nesting limit is exceeded. The limit is not part of the text.
inline constexpr char JSON_TOO_DEEP[] = "aninhamento profundo demais";
inline constexpr char JSON_MEMBER_NAME_EXPECTED[] = "nome de membro esperado";
inline constexpr char JSON_COLON_EXPECTED[] = "\":\" esperado";
inline constexpr char JSON_COMMA_OR_BRACE_EXPECTED[] = "\",\" ou \"}\" esperado";
inline constexpr char JSON_COMMA_OR_BRACKET_EXPECTED[] = "\",\" ou \"]\" esperado";
inline constexpr char JSON_UNICODE_ESCAPE_INCOMPLETE[] = "escape \\u incompleto";
inline constexpr char JSON_UNICODE_ESCAPE_INVALID[] = "escape \\u inválido";
inline constexpr char UTF8_INVALID[] = "UTF-8 inválido";
inline constexpr char UTF8_INCOMPLETE[] = "UTF-8 incompleto";
inline constexpr char JSON_TEXT_UNTERMINATED[] = "texto sem fim";
inline constexpr char JSON_CONTROL_CHARACTER[] = "caractere de controle num texto";
inline constexpr char JSON_LONE_SURROGATE[] = "surrogate isolado";
inline constexpr char JSON_ESCAPE_INVALID[] = "escape inválido";
inline constexpr char NUMBER_INVALID[] = "número inválido";
inline constexpr char NUMBER_OUT_OF_RANGE[] = "número fora do alcance";
inline constexpr char OUT_OF_MEMORY[] = "memória insuficiente";
// The IPv4 texts name which rule a dotted address broke: too many parts, a part that is not a
// number, a part over 255, or a value out of range.
inline constexpr char IPV4_TOO_MANY_PARTS[] = "endereço IPv4 com partes demais";
inline constexpr char IPV4_PART_NOT_NUMERIC[] = "endereço IPv4 com parte não numérica";
inline constexpr char IPV4_PART_ABOVE_255[] = "endereço IPv4 com parte acima de 255";
inline constexpr char IPV4_OUT_OF_RANGE[] = "endereço IPv4 fora do intervalo";
// Compression is the "::" shorthand in IPv6 text. These texts name which rule of that form the
// address broke.
inline constexpr char IPV6_BAD_LEADING_COMPRESSION[] = "IPv6 começa com compressão incorreta";
inline constexpr char IPV6_TOO_MANY_PARTS[] = "IPv6 com partes demais";
inline constexpr char IPV6_TWO_COMPRESSIONS[] = "IPv6 com mais de uma compressão";
// The IPV6_IPV4_ texts repeat the IPv4 checks for a dotted address written at the end of an IPv6
// one.
inline constexpr char IPV6_IPV4_INVALID[] = "IPv4 dentro de IPv6 inválido";
inline constexpr char IPV6_IPV4_TOO_MANY_PARTS[] = "IPv4 dentro de IPv6 com partes demais";
inline constexpr char IPV6_IPV4_OUT_OF_RANGE[] = "IPv4 dentro de IPv6 fora do intervalo";
inline constexpr char IPV6_IPV4_TOO_FEW_PARTS[] = "IPv4 dentro de IPv6 com partes de menos";
inline constexpr char IPV6_ENDS_IN_COLON[] = "IPv6 termina em dois-pontos";
inline constexpr char IPV6_CHARACTER_INVALID[] = "IPv6 com caractere inválido";
inline constexpr char IPV6_TOO_FEW_PARTS[] = "IPv6 com partes de menos";
inline constexpr char IPV6_UNCLOSED[] = "IPv6 sem o colchete de fechamento";
inline constexpr char DOMAIN_FORBIDDEN_CHARACTER[] = "nome de domínio com caractere proibido";
// The Punycode texts separate a label that is too long, empty, not in canonical form, outside the
// supported characters, or carrying non-ASCII characters.
inline constexpr char PUNYCODE_LABEL_TOO_LONG[] = "rótulo longo demais para Punycode";
inline constexpr char PUNYCODE_INVALID[] = "Punycode inválido";
inline constexpr char DOMAIN_UTF8_INVALID[] = "nome de domínio com UTF-8 inválido";
inline constexpr char PUNYCODE_LABEL_EMPTY[] = "rótulo Punycode vazio";
inline constexpr char PUNYCODE_LABEL_UNSUPPORTED[] =
    "rótulo Punycode com caracteres fora do conjunto suportado";
inline constexpr char PUNYCODE_NOT_CANONICAL[] = "rótulo Punycode em forma não canônica";
inline constexpr char PUNYCODE_NOT_ASCII[] = "rótulo Punycode com caracteres não ASCII";
inline constexpr char DOMAIN_EMPTY[] = "nome de domínio vazio";
// The list of accepted scripts is written into the text itself, so it has to be edited by hand to
// match the scripts actually accepted.
inline constexpr char DOMAIN_CHARACTERS_UNSUPPORTED[] =
    "nome de domínio com caracteres fora do conjunto suportado (ASCII, latim, grego, "
    "cirílico, CJK e kana)";

// `name` is the member's name already in quotes.
inline std::string member_repeated(std::string_view name) {
    // member_repeated("\"id\"") gives "membro repetido: "id"", since the name brings its own
    // quotes.
    return "membro repetido: " + std::string(name);
}

inline std::string member_missing(std::string_view name) {
    return "membro ausente: " + std::string(name);
}

inline std::string member_unknown(std::string_view name) {
    return "membro desconhecido: " + std::string(name);
}

inline std::string member_not_text(std::string_view name) {
    // The member_not_ builders share the phrase "o membro … não é" and differ only in the type
    // named.
    return "o membro " + std::string(name) + " não é texto";
}

inline std::string member_not_unsigned(std::string_view name) {
    return "o membro " + std::string(name) + " não é um número inteiro sem sinal";
}

inline std::string member_not_boolean(std::string_view name) {
    return "o membro " + std::string(name) + " não é verdadeiro ou falso";
}

inline std::string member_not_object(std::string_view name) {
    return "o membro " + std::string(name) + " não é um objeto";
}

inline std::string member_not_list(std::string_view name) {
    return "o membro " + std::string(name) + " não é uma lista";
}

// Where the JSON reader stopped, after what it found there.
inline std::string at_byte(std::string_view problem, std::size_t at) {
    // at_byte(JSON_UNEXPECTED_END, 12) gives "fim inesperado no byte 12".
    return std::string(problem) + " no byte " + std::to_string(at);
}

// `what` names the encoding ("base64", "base64url").
inline std::string encoding_length_invalid(std::string_view what) {
    // encoding_length_invalid("base64url") gives "base64url com comprimento inválido". The other
    // encoding builders follow the same pattern with their own ending.
    return std::string(what) + " com comprimento inválido";
}

inline std::string encoding_character_invalid(std::string_view what) {
    return std::string(what) + " com caractere inválido";
}

inline std::string encoding_not_canonical(std::string_view what) {
    return std::string(what) + " não canônico";
}

}  // namespace tarvo::texts::parse
