#include "kiv_ack.h"

namespace {

// Built on first use, which the flag below makes happen during static initialisation, before
// main and before any thread: afterwards the dictionary is only read.
const KivMessageDictionary &ackDictionary()
{
    // Ack 255 names a second field, "notified", that has no width and so is no field. Ack 242
    // spells its third item field unlike frame 142; the names show in the log, so both stay.
    static const KivMessageDictionary dictionary{
        {201, "S.M.A.R.T.", 1, "flags", "1", "1"},
        {205, "Login", 4,
         "user_id,flags,first_name,last_name,phone,country_code,language_code,partner_id,"
         "attach_quantity",
         "8,1,100,100,20,2,3,4,1", "5,2,10,10,10,10,10,2,2"},
        {207, "Keep Alive", 4, "user_id,client_version,keep_alive_ok", "8,4,1", "5,2,1"},
        {208, "User Registration", 4, "user_id,flags", "8,1", "5,2"},
        {217, "Rules Update", 3, "file_path,flags", "256,1", "10,1"},
        {218, "Risk Calculation", 3, "hdd_id,risk_status,flags", "8,1,1", "5,2,1"},
        {226, "Ad", 5, "ad_id,text,url", "8,200,200", "5,10,10"},
        {227, "Partner Information", 5,
         "name,country_id,state_id,city_id,address_1,address_2,po_box,phone_1,phone_2",
         "45,2,2,2,100,100,10,45,45", "10,2,2,2,10,10,10,10,10"},
        {238, "Save Passphrase", 5, "ok", "1", "1"},
        {239, "Find Passphrase", 5, "passphrase", "64", "10"},
        {240, "Save Encryption Key", 2, "ok", "1", "1"},
        {241, "Find Encryption Key", 2, "enc_key", "96", "10"},
        {242, "Repository List", 2, "pathtree_id,extra_qty", "8,2", "5,2",
         "repository_id,repository_type,repository_aditional_info", "8,1,128", "5,2,10"},
        {243, "File Change", 2, "pathtree_id,extra_qty", "8,2", "5,2", "flags", "2", "2"},
        {244, "Restore Backup", 2, "pathtree_id,general_result,repository_id,version_id",
         "8,1,8,8", "5,2,5,5"},
        {245, "HardDisk Status", 1, "hdd_id,model_id,brand_id,flags", "8,8,8,1", "5,5,5,2"},
        {246, "Insured Filepaths", 2, "file_path,flags", "256,1", "10,1"},
        {247, "Compressed Filepaths", 2, "flags", "1", "1"},
        {253, "Log Task", 3, "log_task_id,extra_qty", "8,4", "5,2", "log_task_parameter_id",
         "8", "5"},
        {254, "Log User", 3, "notified", "1", "1"},
        {255, "WMI Integer Variables", 1, "user,notified", "1", "1"},
        {256, "WMI Varchar Variables", 1, "notified", "1", "1"},
        {260, "FTS User Credentials check", 6, "user_id,port,ticket,error_code", "8,4,32,4",
         "5,2,10,2"},
        {261, "FTS User Credentials check", 6, "error_code", "4", "2"},
    };
    return dictionary;
}

} // namespace

KivAck::~KivAck() = default;

KivMessageKind KivAck::Kind()
{
    return {ackDictionary(), "ACK"};
}

namespace {

[[maybe_unused]] const bool g_ack_dictionary_built = KivAck::BuildDictionary();

} // namespace
