#pragma once

#include "kiv_error_cpp.h"
#include "kiv_object.h"

// Base of the gateway link: besides the KivError of its KivObject base it keeps a gateway
// error record (code base 4096) that the link's queue operations report through.
class KivGatewayService : public KivObject
{
public:
    KivGatewayService() = default;
    ~KivGatewayService() override = default;

    using KivObject::SetError;
    // Sets the record's text and status, then its code, which reports.
    void SetError(const char *text, int status, int code);
    // Replaces the record by a copy of the given one.
    void SetError(const KivGatewayError &error);
    // A copy of the record.
    KivGatewayError Error() const { return m_gateway_error; }
    // The record's full code, read in place.
    int ErrorFullCode() const { return m_gateway_error.FullCode(); }

private:
    KivGatewayError m_gateway_error;
};
