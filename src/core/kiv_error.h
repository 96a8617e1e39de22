#pragma once

#include "kiv.h"

#include <QString>

// The last error of an object: message, group, level of the next report, code and code base.
// Setting the code writes the message to the log at once, with "ERROR:" decorated by the full
// code in upper-case hex (at least four digits) in braces.
class KivError : public Kiv
{
public:
    KivError() = default;
    // Stores the values (level and base at their defaults) and reports.
    KivError(const QString &text, int group, int code);
    ~KivError() override = default;

    const QString &Text() const { return m_text; }
    void SetText(const QString &text) { m_text = text; }
    int Group() const { return m_group; }
    void SetGroup(int group) { m_group = group; }
    int Level() const { return m_level; }
    // The level of the next report only; 0 means level 5.
    void SetLevel(int level) { m_level = level; }
    int Code() const { return m_code; }
    // Stores the code and reports.
    void SetCode(int code);
    int CodeBase() const { return m_code_base; }
    void SetCodeBase(int base) { m_code_base = base; }

    bool HasCode() const { return m_code != -1; }
    // -1 when the base is -1, else base + code.
    int FullCode() const;
    // Decorates every "ERROR:" of the stored text itself and returns it; a second call therefore
    // keeps the first decoration.
    QString FormattedText();
    // Empties the text, sets group 0 and code -1; level and base stay.
    void Reset();

private:
    void Report();

    QString m_text;
    int m_group = 0;
    int m_level = 0;
    int m_code = -1;
    int m_code_base = 0;
};
