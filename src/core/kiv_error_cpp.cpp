/*
 * Implements the C-string error record on two fixed arrays. SetText cuts the text to fit,
 * FormattedText builds the decorated copy in the second array, and Report logs that copy through
 * KivCpp::Log at the pending level or 5. KivGatewayError sets its code base first and stores its
 * code without reporting.
 */
#include "kiv_error_cpp.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int kDefaultReportLevel = 5;
constexpr char kMarker[] = "ERROR:";

// Copies at most capacity - 1 bytes of text and terminates.
template <size_t N>
void copyCut(std::array<char, N> &area, const char *text)
{
    // snprintf cuts the text and always terminates it; a null text is stored as empty.
    std::snprintf(area.data(), N, "%s", text ? text : "");
}

} // namespace

KivErrorCpp::KivErrorCpp() = default;

KivErrorCpp::KivErrorCpp(const char *text, int group, int code) : m_group(group), m_code(code)
{
    copyCut(m_text, text);
    Report();
}

void KivErrorCpp::SetText(const char *text)
{
    copyCut(m_text, text);
}

void KivErrorCpp::SetCode(int code)
{
    m_code = code;
    Report();
}

int KivErrorCpp::FullCode() const
{
    return m_code_base == -1 ? -1 : m_code_base + m_code;
}

const char *KivErrorCpp::FormattedText()
{
    const char *marker = std::strstr(m_text.data(), kMarker);
    // With no code, a base of -1 or no marker, the text is copied unchanged.
    if (m_code == -1 || m_code_base == -1 || !marker) {
        copyCut(m_formatted, m_text.data());
        return m_formatted.data();
    }
    // For "x ERROR: y" with base 4096 and code 5, before is 2 and the result is "x ERROR {1005}:
    // y", in lower-case hex without padding.
    const int before = static_cast<int>(marker - m_text.data());
    std::snprintf(m_formatted.data(), m_formatted.size(), "%.*sERROR {%x}:%s", before,
                  m_text.data(), static_cast<unsigned>(FullCode()),
                  marker + sizeof kMarker - 1);
    return m_formatted.data();
}

void KivErrorCpp::Reset()
{
    // A zero in the first byte is enough to make each area an empty string.
    m_text[0] = '\0';
    m_formatted[0] = '\0';
    m_group = 0;
    m_code = -1;
}

void KivErrorCpp::Report()
{
    const char *text = FormattedText();
    const int level = m_level != 0 ? m_level : kDefaultReportLevel;
    m_level = 0;
    Log(level, text, 0);
}

KivGatewayError::KivGatewayError()
{
    SetCodeBase(kCodeBase);
}

KivGatewayError::KivGatewayError(const char *text, int status, int code) : m_status(status)
{
    SetCodeBase(kCodeBase);
    SetText(text);
    // StoreCode rather than SetCode, so building the record writes nothing to the log.
    StoreCode(code);
}
