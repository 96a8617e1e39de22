/*
 * Holds the frame dictionary, keyed by type number, for the requests the client sends. Kind hands
 * the dictionary to the family template and codec together with the log word "FRAME". Each entry
 * gives the type, a display name, a group number, and comma-separated header names, widths and
 * field type codes, all as read by KivMessageDefinition::FromText. Types 101, 142, 143, 153, 155
 * and 156 add the same three lists for a repeated item group. The widths fix each message's size:
 * for 161 the header fields take 8 + 32 + 255 + 1 = 296 bytes, so the message is 27 + 296 = 323
 * bytes. The type codes are those of KivFieldCodec: 5 for 8-byte ids, 10 for texts, 16 for 14-byte
 * dates, 1 for flags.
 */
#include "kiv_frame.h"

namespace {

// Built on first use, which the flag below makes happen during static initialisation, before
// main and before any thread: afterwards the dictionary is only read.
const KivMessageDictionary &frameDictionary()
{
    // Some entries carry names with no width behind them (117, and the items of 155 and 156);
    // those names belong to no field, because the widths count the fields.
    static const KivMessageDictionary dictionary{
        {101, "S.M.A.R.T.", 1, "hdd_id,updated,extra_qty", "8,14,4", "5,16,2",
         "smart_id,flag,current,worst,raw,reserve,reserved,threshold", "1,1,1,1,10,1,10,1",
         "3,3,3,3,12,3,12,3"},
        {105, "Login", 4, "motherboard_serial,username,password_enc,has_key", "45,100,32,1",
         "10,10,10,1"},
        {107, "Keep Alive", 4, "user_id,keep_alive", "8,1", "5,1"},
        {108, "User Registration", 4,
         "username,old_password,new_password,first_name,last_name,phone,country_code,"
         "language_code,partner_id,is_new",
         "100,32,32,100,100,20,2,3,4,1", "10,10,10,10,10,10,10,10,2,1"},
        {117, "Rules Update", 3,
         "user_id,scenarios_version,tasks_version,messages_version,hdd_id,log_task_id,"
         "risk_level_client,risk_level_server",
         "8,4,4,4", "5,2,2,2"},
        {118, "Risk Calculation", 3, "client_risk,flag,date_send_date,end_status_date,gsdc_id",
         "1,1,14,14,8", "2,1,16,16,5"},
        {126, "Ad", 5, "user_id", "8", "5"},
        {127, "Partner Information", 5, "partner_id", "4", "2"},
        {138, "Save Passphrase", 2, "user_id,passphrase", "8,64", "5,10"},
        {139, "Find Passphrase", 2, "user_id", "8", "5"},
        {140, "Save Encryption Key", 2, "user_id,enc_key", "8,96", "5,10"},
        {141, "Find Encryption Key", 2, "user_id", "8", "5"},
        {142, "Repository List", 2, "hdd_client_id,extra_qty", "8,2", "5,2",
         "repository_id,repository_type,repository_additional_info", "8,1,128", "5,2,10"},
        {143, "File Change", 2, "hdd_client_id,repository_id,extra_qty", "8,8,2", "5,5,2",
         "path,metadata,size,digest,is_insured,is_remote_backuped,is_local_backuped",
         "256,20,8,32,1,1,1", "10,10,5,10,1,1,1"},
        {144, "Restore Backup", 2, "hdd_client_id,requested_path,requested_version", "8,256,2",
         "5,10,1"},
        {145, "HardDisk Status", 1,
         "serial_number,model_number,updated,capacity,fw_version,smart_cap,bus_type,bus_type",
         "100,40,14,8,4,1,4,4", "10,10,16,5,2,1,2,2"},
        {146, "Insured Filepaths", 2, "pathtree_id,count_filepath", "8,4", "5,2"},
        {147, "Compressed Filepaths", 2, "hdd_client_id,repository_id,filepath", "8,8,256",
         "5,5,10"},
        {153, "Log Task", 3, "hdd_id,task_id,scenario_id,date,active,log_task_id,extra_qty",
         "8,8,8,14,1,8,4", "5,5,5,16,1,5,2", "variable_id,value,log_task_parameter_id",
         "4,4,8", "2,2,5"},
        {154, "Log User", 3, "log_task_id,action_id,date_send_date,comments", "8,8,14,200",
         "5,5,16,10"},
        {155, "WMI Integer Variables", 1, "hdd_id,date_send_date,extra_qty", "8,14,4", "5,16,2",
         "wmi_name,wmi_pos,value", "35,24", "10,5"},
        {156, "WMI Varchar Variables", 1, "hdd_id,date_send_date,extra_qty", "8,14,4", "5,16,2",
         "wmi_name,wmi_pos,value", "35,100", "10,10"},
        {160, "FTS User Credentials check", 6, "username,password,file_name,transfer_type",
         "100,32,255,1", "10,10,10,2"},
        {161, "Download File", 6, "user_id,ticket,file_name,transfer_type", "8,32,255,1",
         "5,10,10,2"},
    };
    // As a function-local static it lives until the program ends, so the reference that Kind
    // passes on never dangles.
    return dictionary;
}

} // namespace

// Defined here although no KivFrame is ever constructed, since the family template deletes the
// default constructor.
KivFrame::~KivFrame() = default;

KivMessageKind KivFrame::Kind()
{
    // Both members refer to objects that outlive the call: the static dictionary and a string
    // literal. A KivMessageKind may therefore be held and passed on freely.
    return {frameDictionary(), "FRAME"};
}

namespace {

// Initialising this constant calls BuildDictionary and so Kind, which builds the dictionary during
// static initialisation. The value itself is never read.
[[maybe_unused]] const bool g_frame_dictionary_built = KivFrame::BuildDictionary();

} // namespace
