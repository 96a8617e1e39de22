#include "kiv_object.h"

// Gives each object one owned error record, filled by SetError and swapped by ReplaceError.
KivObject::KivObject() : m_error(std::make_unique<KivError>()) {}

KivObject::~KivObject() = default;

void KivObject::SetError(const QString &text, int group, int code, int level)
{
    m_error->SetText(text);
    m_error->SetGroup(group);
    m_error->SetLevel(level);
    m_error->SetCode(code);
}

void KivObject::ReplaceError(KivError *error)
{
    // Passing the current record does nothing; passing null puts a fresh default record in its
    // place.
    if (error != m_error.get())
        m_error.reset(error ? error : new KivError);
}
