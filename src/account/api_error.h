// The account service's error codes, their French texts, and the error value that carries
// a refusal so that callers can recognise it (also once wrapped) and read its code.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace velmaro {

inline constexpr char kUnreachableText[] =
    "Impossible de joindre VELMARO. Vérifiez votre connexion.";
inline constexpr char kUnexpectedReplyText[] = "Réponse inattendue du serveur.";

// The text shown for a service error code; unknown and empty codes share one text.
std::string apiErrorText(std::string_view code);

// An `APIError`: a reply whose "ok" is not true, with its "error" code and HTTP status.
Error apiError(std::string code, int httpStatus);

} // namespace velmaro
