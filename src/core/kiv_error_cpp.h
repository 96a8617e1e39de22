#pragma once

#include "kiv_cpp.h"

#include <array>

// The error record of the C-string classes: the same model as KivError, with the message and
// its decorated form held in fixed areas of 255 characters and a terminating zero. Reports go
// through KivCpp::Log, decorated with the full code as "%x" prints it.
class KivErrorCpp : public KivCpp
{
public:
    static constexpr int kTextCapacity = 256;

    KivErrorCpp();
    // Stores the values (level and base at their defaults) and reports.
    KivErrorCpp(const char *text, int group, int code);
    ~KivErrorCpp() override = default;
    KivErrorCpp(const KivErrorCpp &) = default;
    KivErrorCpp &operator=(const KivErrorCpp &) = default;

    const char *Text() const { return m_text.data(); }
    // Keeps at most 255 characters.
    void SetText(const char *text);
    int Group() const { return m_group; }
    void SetGroup(int group) { m_group = group; }
    int Level() const { return m_level; }
    void SetLevel(int level) { m_level = level; }
    int Code() const { return m_code; }
    void SetCode(int code);
    int CodeBase() const { return m_code_base; }
    void SetCodeBase(int base) { m_code_base = base; }

    bool HasCode() const { return m_code != -1; }
    int FullCode() const;
    // Decorates the first "ERROR:" of the text into the decorated area (the text stays) and
    // returns that area.
    const char *FormattedText();
    // Empties both areas, sets group 0 and code -1; level and base stay.
    void Reset();

protected:
    // Stores the code without a report.
    void StoreCode(int code) { m_code = code; }

private:
    void Report();

    std::array<char, kTextCapacity> m_text{};
    std::array<char, kTextCapacity> m_formatted{};
    int m_group = 0;
    int m_level = 0;
    int m_code = -1;
    int m_code_base = 0;
};

// The gateway link's record: code base 4096 and a status.
class KivGatewayError : public KivErrorCpp
{
public:
    static constexpr int kCodeBase = 0x1000;

    KivGatewayError();
    // Stores the values without reporting.
    KivGatewayError(const char *text, int status, int code);
    ~KivGatewayError() override = default;

    int Status() const { return m_status; }
    void SetStatus(int status) { m_status = status; }

private:
    int m_status = 0;
};
