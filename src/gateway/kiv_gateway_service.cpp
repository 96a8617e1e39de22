/*
 * Overwrites the gateway error record that Error and ErrorFullCode read, either field by field or
 * as a whole copy.
 */
#include "kiv_gateway_service.h"

void KivGatewayService::SetError(const char *text, int status, int code)
{
    m_gateway_error.SetText(text);
    m_gateway_error.SetStatus(status);
    m_gateway_error.SetCode(code);
}

void KivGatewayService::SetError(const KivGatewayError &error)
{
    m_gateway_error = error;
}
