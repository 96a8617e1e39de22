/*
 * Keeps the error record's values and reports to Kiv::Log whenever a code is set, through the
 * constructor or SetCode. Each report uses the pending level once and then falls back to 5.
 */
#include "kiv_error.h"

namespace {
constexpr int kDefaultReportLevel = 5;
}

KivError::KivError(const QString &text, int group, int code)
    : m_text(text), m_group(group), m_code(code)
{
    Report();
}

void KivError::SetCode(int code)
{
    m_code = code;
    Report();
}

int KivError::FullCode() const
{
    // With base 4096 and code 5 this gives 4101.
    return m_code_base == -1 ? -1 : m_code_base + m_code;
}

QString KivError::FormattedText()
{
    if (m_code != -1 && m_code_base != -1) {
        // The full code as the 32-bit pattern a C "%04X" prints, negative codes included.
        const QString digits =
            QStringLiteral("%1").arg(static_cast<quint32>(FullCode()), 4, 16, QLatin1Char('0'));
        m_text.replace(QStringLiteral("ERROR:"),
                       QStringLiteral("ERROR {") + digits.toUpper() + QStringLiteral("}:"));
    }
    return m_text;
}

void KivError::Reset()
{
    m_text.clear();
    m_group = 0;
    m_code = -1;
}

void KivError::Report()
{
    // FormattedText rewrites m_text itself, so the stored text keeps the decoration after the
    // report.
    const QString text = FormattedText();
    const int level = m_level != 0 ? m_level : kDefaultReportLevel;
    m_level = 0;
    Log(level, text);
}
