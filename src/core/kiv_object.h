#pragma once

#include "kiv.h"
#include "kiv_error.h"

#include <QString>

#include <memory>

// Base of every object that can fail: it owns one error record, created with the defaults.
class KivObject : public Kiv
{
public:
    KivObject();
    ~KivObject() override;
    KivObject(const KivObject &) = delete;
    KivObject &operator=(const KivObject &) = delete;

    // The object's record, still owned by the object.
    KivError *Error() const { return m_error.get(); }
    // Sets text, group and level, then the code, which reports.
    void SetError(const QString &text, int group, int code, int level);
    // Deletes the current record and takes ownership of the given one.
    void ReplaceError(KivError *error);

private:
    std::unique_ptr<KivError> m_error;
};
