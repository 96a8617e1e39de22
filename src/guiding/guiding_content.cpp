/*
 * Tells whether a guiding content's expiry has come, the expiry moment itself included.
 */
#include "guiding_content.h"

#include "guiding_codes.h"

int CheckNotExpired(const GuidingContent &content, const QDateTime &now)
{
    return content.expires && now >= *content.expires ? GuidingCode::kExpired : 0;
}
