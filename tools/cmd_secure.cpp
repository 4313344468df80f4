// orbadm secure (see cmd_secure.h): the objects are made through the administrator's own libpq
// connection in one transaction, after the launcher's indexes were built through the engine.
#include "cmd_secure.h"

#include <string.h>
#include <sys/random.h>

#include <algorithm>
#include <set>

#include "cmd_role.h"
#include "contracts/credentials.h"
#include "contracts/logon_lockout.h"
#include "schema.h"
#include "table/connect.h"
#include "table/pgsql/scram.h"
#include "value/value.h"

// orb_set_password takes the verifiers the programs make, of these two costs only.
static_assert(rt::table::pgsql::kScramIterations == 250000 && rt::table::pgsql::kScramLibraryIterations == 4096,
              "orb_set_password names the iteration counts of scramVerifier");

namespace orb::admin {

namespace {

// The advisory lock (two-key form, a key space of its own) that lets one unknown user id's try
// at a time change the staff group in its stead.
constexpr int kStandInLock = 0x6f726267;

// The tables a member of staff changes its own rows of, and how (the launcher's writes).
struct StaffWrites {
    const char* table;
    bool appends;
    const char* updatedColumns;  // quoted, comma separated
};
constexpr StaffWrites kStaffWrites[] = {
    {"USERFLM", false, "\"LANGUAGE\""},
    {"USERMENU", true, "\"_DELETED\""},
    {orb::schema::kRecentTable, true, "\"PARENT\", \"KEY\", \"STARTED\", \"SEQ\""},
    {"LOGONREG", true, "\"LOGOFF\""},
    {orb::schema::kRequestTable, false, "\"SHOWN\""},
};

// Nobody but the administrator reads or writes these (USERCRED: the hashes of credentials issued
// before the move; a secured site's credentials are roles).
constexpr const char* kAdministratorsOnly[] = {varnik::kLogOnFailureTable, varnik::kLockOutSettingsTable,
                                               varnik::kCredentialTable};

// The engine's catalogue: read by every desk to open a table.
constexpr const char* kCatalogue[] = {"_TABLES", "_FIELDS", "_INDEXES"};

const char* const kFunctions[] = {"orb_me",       "orb_session_user", "orb_number_given", "orb_lockout",
                                  "orb_may_lock", "orb_logon_begin",  "orb_logon_done",   "orb_set_password",
                                  "orb_try_lock", "orb_try_xact_lock"};
const char* const kPolicies[] = {"orb_own_read", "orb_own_add", "orb_own_change"};
const char* const kPolicyTables[] = {"USERFLM", "USERMENU", orb::schema::kRecentTable, "LOGONREG",
                                     orb::schema::kRequestTable};

// The tables and functions, @S@ standing for the quoted schema. LOGONFAIL is read by its index
// (the engine's: USERID as stored, padded to its width, in the C collation). Every function runs as its
// owner (the administrator's role) with the search path fixed; the ones that write times keep the
// time zone secure ran in, so that a desk's own zone does not move the lock-out's clock.
constexpr const char* kTablesSql = R"sql(
CREATE TABLE IF NOT EXISTS @S@.orb_users (
    role name PRIMARY KEY,
    userid text NOT NULL,
    kind text NOT NULL DEFAULT 'user' CHECK (kind IN ('user', 'credential')),
    account text
);
ALTER TABLE @S@.orb_users ADD COLUMN IF NOT EXISTS password_set timestamptz;
ALTER TABLE @S@.orb_users ADD COLUMN IF NOT EXISTS last_begin timestamptz;
ALTER TABLE @S@.orb_users ADD COLUMN IF NOT EXISTS window_until timestamptz;
ALTER TABLE @S@.orb_users ADD COLUMN IF NOT EXISTS open_tries integer NOT NULL DEFAULT 0;
CREATE UNIQUE INDEX IF NOT EXISTS orb_users_userid ON @S@.orb_users (userid) WHERE kind = 'user';
CREATE TABLE IF NOT EXISTS @S@.orb_settings (
    one boolean PRIMARY KEY DEFAULT true CHECK (one),
    "AFTER" integer,
    "LOCKSECS" integer,
    "LOCKMAX" integer
);
REVOKE ALL ON @S@.orb_users, @S@.orb_settings FROM PUBLIC;
)sql";

constexpr const char* kFunctionsSql = R"sql(
CREATE OR REPLACE FUNCTION @S@.orb_me() RETURNS text
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = @S@, pg_temp AS $f$
    SELECT userid FROM orb_users WHERE role = session_user
$f$;

CREATE OR REPLACE FUNCTION @S@.orb_session_user(loginid text) RETURNS text
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = @S@, pg_temp AS $f$
    SELECT rtrim(r."USERID") FROM "LOGONREG" r WHERE rtrim(r."LOGINID") = rtrim(loginid)
    ORDER BY r."_RECNO" LIMIT 1
$f$;

CREATE OR REPLACE FUNCTION @S@.orb_number_given(tname text, recno bigint) RETURNS boolean
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = @S@, pg_temp AS $f$
    SELECT recno <= coalesce(pg_sequence_last_value(pg_get_serial_sequence(quote_ident(tname), '_RECNO')::regclass), 0)
$f$;

CREATE OR REPLACE FUNCTION @S@.orb_lockout(failures integer, last_failure timestamp, at_time timestamp)
RETURNS integer
LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = @S@, pg_temp AS $f$
DECLARE
    s_after integer;
    s_secs integer;
    s_max integer;
    lock_secs bigint;
    lock_end timestamp;
BEGIN
    SELECT o."AFTER", o."LOCKSECS", o."LOCKMAX" INTO s_after, s_secs, s_max FROM orb_settings o LIMIT 1;
    s_after := CASE WHEN s_after >= 1 THEN s_after ELSE 5 END;
    s_secs := CASE WHEN s_secs >= 1 THEN s_secs ELSE 60 END;
    s_max := greatest(s_secs, CASE WHEN s_max >= 1 THEN s_max ELSE 3600 END);
    IF failures < s_after OR last_failure IS NULL THEN
        RETURN 0;
    END IF;
    lock_secs := s_secs;
    FOR i IN s_after .. failures - 1 LOOP
        EXIT WHEN lock_secs >= s_max;
        lock_secs := lock_secs * 2;
    END LOOP;
    lock_secs := least(lock_secs, s_max);
    lock_end := last_failure + make_interval(secs => lock_secs);
    IF at_time >= lock_end THEN
        RETURN 0;
    END IF;
    RETURN greatest(1, floor(extract(epoch FROM lock_end - at_time)))::integer;
END
$f$;

CREATE OR REPLACE FUNCTION @S@.orb_logon_begin(login text, account text, host text)
RETURNS TABLE(role text, locked_seconds integer, wait_seconds double precision, lock_if_fails integer)
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = @S@, pg_temp SET TimeZone FROM CURRENT AS $f$
#variable_conflict use_column
DECLARE
    k text := rtrim(left(upper(btrim(coalesce(login, ''))), @IDW@));
    u orb_users%ROWTYPE;
    r text;
    s_after integer;
    n integer;
    last_failure timestamp;
    t timestamp := date_trunc('second', localtimestamp);
    locked_before integer;
    locked_after integer;
    shown_host text := coalesce(host, '');
    address text := host(inet_client_addr());
    window_end timestamptz := clock_timestamp() + make_interval(secs => @W@);
BEGIN
    SELECT * INTO u FROM orb_users o WHERE o.kind = 'credential' AND o.role = btrim(login) FOR UPDATE;
    IF NOT FOUND THEN
        SELECT * INTO u FROM orb_users o WHERE o.kind = 'user' AND upper(o.userid) = k FOR UPDATE;
    END IF;
    -- An unknown user id gets the role its name would have, which logs on no more than a wrong
    -- password does.
    r := coalesce(u.role, 'orbu_' || lower(k));

    SELECT count(*), max(CASE WHEN f."FAILED" ~ '^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$' THEN f."FAILED"::timestamp END)
        INTO n, last_failure
        FROM "LOGONFAIL" f WHERE (f."USERID" COLLATE "C") = rpad(k, @IDW@) AND btrim(f."CLEARED") = ''
            AND f."_DELETED" = 0;
    locked_before := orb_lockout(n, last_failure, t);

    -- The try counts as failed until orb_logon_done clears it; the host named by the desk, then
    -- the address the server sees.
    IF address IS NOT NULL THEN
        shown_host := left(shown_host, @HOSTW@ - length(address) - 3) || ' [' || address || ']';
    END IF;
    INSERT INTO "LOGONFAIL" ("_DELETED", "USERID", "ACCOUNT", "HOST", "FAILED", "CLEARED")
        VALUES (0, rpad(k, @IDW@), rpad(coalesce(account, ''), @ACCW@), rpad(shown_host, @HOSTW@),
                to_char(t, 'YYYY-MM-DD HH24:MI:SS'), rpad('', 19));
    n := n + 1;
    locked_after := orb_lockout(n, t, t);
    IF locked_before > 0 THEN
        -- Locked: a window a try before the lock opened closes now.
        IF u.role IS NOT NULL AND u.window_until IS NOT NULL THEN
            EXECUTE format('ALTER ROLE %I VALID UNTIL %L', u.role, 'epoch');
            UPDATE orb_users o SET open_tries = 0, window_until = NULL WHERE o.role = u.role;
        END IF;
        RETURN QUERY SELECT r, locked_after, 0::double precision, 0;
        RETURN;
    END IF;

    IF u.role IS NOT NULL AND EXISTS (SELECT 1 FROM pg_roles WHERE rolname = u.role AND rolcanlogin) THEN
        EXECUTE format('ALTER ROLE %I VALID UNTIL %L', u.role, window_end::text);
        UPDATE orb_users o
            SET last_begin = clock_timestamp(),
                open_tries = CASE WHEN o.window_until IS NULL OR o.window_until <= clock_timestamp() THEN 1
                                  ELSE o.open_tries + 1 END,
                window_until = window_end
            WHERE o.role = u.role;
    ELSE
        -- An unknown or disabled user id costs the same: the same kind of role change, on the
        -- staff group, which logs on never (one try at a time changes it).
        PERFORM pg_advisory_xact_lock(@STANDIN@, 0);
        EXECUTE format('ALTER ROLE %I VALID UNTIL %L', '@STAFF@', window_end::text);
        UPDATE orb_users o SET last_begin = o.last_begin WHERE o.role = r;
    END IF;

    SELECT CASE WHEN o."AFTER" >= 1 THEN o."AFTER" END INTO s_after FROM orb_settings o LIMIT 1;
    s_after := coalesce(s_after, 5);
    RETURN QUERY SELECT r, 0,
        CASE WHEN n >= s_after THEN 0 ELSE least(@SLOWMAX@, @SLOWSTEP@ * n) END::double precision,
        locked_after;
END
$f$;

CREATE OR REPLACE FUNCTION @S@.orb_logon_done() RETURNS text
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = @S@, pg_temp SET TimeZone FROM CURRENT AS $f$
DECLARE
    u orb_users%ROWTYPE;
    k text;
    still_open integer;
BEGIN
    SELECT * INTO u FROM orb_users o WHERE o.role = session_user FOR UPDATE;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'the role % is no member of staff', session_user USING ERRCODE = '42501';
    END IF;
    k := rtrim(left(upper(CASE WHEN u.kind = 'user' THEN u.userid ELSE u.role END), @IDW@));
    UPDATE "LOGONFAIL" f SET "CLEARED" = to_char(date_trunc('second', localtimestamp), 'YYYY-MM-DD HH24:MI:SS')
        WHERE (f."USERID" COLLATE "C") = rpad(k, @IDW@) AND btrim(f."CLEARED") = '' AND f."_DELETED" = 0;
    -- The window stays open while another try it was opened for is still to come.
    still_open := greatest(u.open_tries - 1, 0);
    IF still_open = 0 OR u.window_until IS NULL OR u.window_until <= clock_timestamp() THEN
        EXECUTE format('ALTER ROLE %I VALID UNTIL %L', u.role, 'epoch');
        UPDATE orb_users o SET open_tries = 0, window_until = NULL WHERE o.role = u.role;
    ELSE
        UPDATE orb_users o SET open_tries = still_open WHERE o.role = u.role;
    END IF;
    RETURN u.userid;
END
$f$;

CREATE OR REPLACE FUNCTION @S@.orb_set_password(verifier text) RETURNS void
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = @S@, pg_temp AS $f$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM orb_users o WHERE o.role = session_user) THEN
        RAISE EXCEPTION 'the role % is no member of staff', session_user USING ERRCODE = '42501';
    END IF;
    IF verifier IS NULL OR
       verifier !~ '^SCRAM-SHA-256\$(250000|4096):[A-Za-z0-9+/]+={0,2}\$[A-Za-z0-9+/]+={0,2}:[A-Za-z0-9+/]+={0,2}$' THEN
        RAISE EXCEPTION 'a password is set only as a SCRAM-SHA-256 verifier of the product''s cost'
            USING ERRCODE = '22023';
    END IF;
    EXECUTE format('ALTER ROLE %I PASSWORD %L', session_user, verifier);
    UPDATE orb_users o SET password_set = clock_timestamp() WHERE o.role = session_user;
END
$f$;

CREATE OR REPLACE FUNCTION @S@.orb_may_lock(tname text, recno bigint, me text) RETURNS boolean
LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = @S@, pg_temp AS $f$
DECLARE
    row_user text;
    found_rows bigint;
BEGIN
    IF me IS NULL THEN
        RETURN false;
    END IF;
    IF tname IN ('USERFLM', 'USERMENU', 'USERRCNT', 'LOGONREG') THEN
        EXECUTE format('SELECT rtrim("USERID") FROM %I WHERE "_RECNO" = $1', tname) INTO row_user USING recno;
        GET DIAGNOSTICS found_rows = ROW_COUNT;
        IF found_rows > 0 THEN
            RETURN row_user = me;
        END IF;
        IF tname = 'USERFLM' THEN
            RETURN false;
        END IF;
        -- A number the sequence has given and no record has yet: an append in flight.
        RETURN orb_number_given(tname, recno);
    ELSIF tname = 'LOGONMSG' THEN
        SELECT orb_session_user(m."LOGINID") INTO row_user FROM "LOGONMSG" m WHERE m."_RECNO" = recno;
        RETURN FOUND AND row_user IS NOT DISTINCT FROM me;
    END IF;
    RETURN false;
END
$f$;

CREATE OR REPLACE FUNCTION @S@.orb_try_lock(key bigint, shared boolean) RETURNS boolean
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = @S@, pg_temp AS $f$
DECLARE
    tname text;
    recno bigint;
BEGIN
    IF key IS NULL OR key < 0 THEN
        RETURN false;
    END IF;
    recno := key & 1099511627775;
    SELECT rtrim(t."NAME") INTO tname FROM "_TABLES" t WHERE t."ID" = key >> 40;
    IF tname IS NULL THEN
        RETURN false;
    END IF;
    IF recno = 0 THEN
        -- The shared open lock is everyone's; an exclusive open is the administrator's.
        IF coalesce(shared, false) THEN
            RETURN pg_try_advisory_lock_shared(key);
        END IF;
        RETURN false;
    END IF;
    IF coalesce(shared, true) OR NOT orb_may_lock(tname, recno, orb_me()) THEN
        RETURN false;
    END IF;
    RETURN pg_try_advisory_lock(key);
END
$f$;

CREATE OR REPLACE FUNCTION @S@.orb_try_xact_lock(key bigint) RETURNS boolean
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = @S@, pg_temp AS $f$
DECLARE
    tname text;
    recno bigint;
BEGIN
    IF key IS NULL OR key < 0 THEN
        RETURN false;
    END IF;
    recno := key & 1099511627775;
    SELECT rtrim(t."NAME") INTO tname FROM "_TABLES" t WHERE t."ID" = key >> 40;
    IF tname IS NULL OR recno = 0 OR NOT orb_may_lock(tname, recno, orb_me()) THEN
        RETURN false;
    END IF;
    RETURN pg_try_advisory_xact_lock(key);
END
$f$;
)sql";

// Who may run each function (nobody else: PUBLIC's right goes). @G@ the gate, @T@ the staff.
struct FunctionGrant {
    const char* signature;
    const char* grantees;
};
constexpr FunctionGrant kFunctionGrants[] = {
    {"orb_me()", "@T@"},
    {"orb_session_user(text)", "@T@"},
    {"orb_number_given(text, bigint)", "@T@"},
    {"orb_lockout(integer, timestamp, timestamp)", nullptr},
    {"orb_may_lock(text, bigint, text)", nullptr},
    {"orb_logon_begin(text, text, text)", "@G@"},
    {"orb_logon_done()", "@T@"},
    {"orb_set_password(text)", "@T@"},
    {"orb_try_lock(bigint, boolean)", "@G@, @T@"},
    {"orb_try_xact_lock(bigint)", "@G@, @T@"},
};

// The policies: "own" is the user's own rows, checked on reading and on writing, so a row cannot
// be moved to another user either.
constexpr const char* kOwnRow = "rtrim(\"USERID\") = @S@.orb_me()";
// A new record takes a number the table's sequence gave: one ahead of it would be in the way of
// another user's append when the sequence comes to it.
constexpr const char* kGivenNumber = "@S@.orb_number_given('@TABLE@', \"_RECNO\")";
constexpr const char* kOwnSession = "@S@.orb_session_user(\"LOGINID\") = @S@.orb_me()";

// The width of a field of the failure table.
int failureWidth(const char* field) {
    for (const rt::table::Field& f : varnik::logOnFailureFields())
        if (f.name == field) return f.width;
    throw rt::Error(std::string("the failure table has no field ") + field);
}

std::string replaced(std::string text, const std::map<std::string, std::string>& values) {
    for (const auto& [from, to] : values)
        for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
            text.replace(at, from.size(), to);
    return text;
}

// The schema of the tables (the catalogue's).
std::string tablesSchema(ServerAdmin& admin) {
    const std::vector<std::string> schema = admin.run(
        "SELECT n.nspname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
        "WHERE c.oid = to_regclass('\"_TABLES\"')");
    if (schema.empty()) throw rt::Error("the database holds no table catalogue: run orbadm create first");
    return schema[0];
}

// A password nobody knows: 32 random bytes as hex.
std::string randomPassword() {
    unsigned char bytes[32];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        throw rt::Error("cannot read random bytes for a password");
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (unsigned char b : bytes) {
        s += hex[b >> 4];
        s += hex[b & 15];
    }
    explicit_bzero(bytes, sizeof bytes);
    return s;
}

// The role a user's role may be: a plain login, no rights beyond a member of staff's.
void requirePlainRole(ServerAdmin& admin, const std::string& role, const std::string& what) {
    if (!admin
             .run("SELECT 1 FROM pg_roles WHERE rolname = $1 AND (rolsuper OR rolbypassrls OR rolcreaterole OR "
                  "rolcreatedb OR rolreplication)",
                  {role})
             .empty())
        throw rt::Error("the role " + role + " exists with rights beyond " + what +
                        "'s (superuser, BYPASSRLS, CREATEROLE, CREATEDB or REPLICATION): it cannot be " + what +
                        "; drop it or take the rights away first");
}

// The attributes of a staff or gate role. ALTER ROLE may name the superuser, replication and
// row-security attributes only when run by a superuser; requirePlainRole has checked them.
std::string roleOptions(bool canLogOn, bool created = true) {
    return std::string(canLogOn ? " LOGIN" : " NOLOGIN") + " NOCREATEDB NOCREATEROLE INHERIT" +
           (created ? " NOSUPERUSER NOREPLICATION NOBYPASSRLS" : "");
}

}  // namespace

const std::vector<std::string>& siteFunctionNames() {
    static const std::vector<std::string> names(std::begin(kFunctions), std::end(kFunctions));
    return names;
}

const std::vector<std::string>& sitePolicyNames() {
    static const std::vector<std::string> names(std::begin(kPolicies), std::end(kPolicies));
    return names;
}

void useSiteSchema(ServerAdmin& admin) {
    admin.run("SET search_path = " + quotedName(tablesSchema(admin)) + ", pg_temp");
}

bool isSecuredSite(ServerAdmin& admin) {
    return admin
               .run(
                   "SELECT 1 FROM pg_proc p JOIN pg_class c ON c.relnamespace = p.pronamespace "
                   "WHERE p.proname = 'orb_logon_begin' AND c.oid = to_regclass('\"_TABLES\"')")
               .size() > 0;
}

bool isSecuredSite(const DatabaseOptions& database) {
    if (database.engine != rt::table::kPgsqlEngineName) return false;
    ServerAdmin admin(database);
    return isSecuredSite(admin);
}

bool serverRoleExists(const DatabaseOptions& database, const std::string& role) {
    ServerAdmin admin(database);
    return !admin.run("SELECT 1 FROM pg_roles WHERE rolname = $1", {role}).empty();
}

std::string userRoleName(ServerAdmin& admin, const std::string& userId) {
    return admin.run("SELECT 'orbu_' || lower(rtrim($1))", {userId}).at(0);
}

void makeUserRole(ServerAdmin& admin, const std::string& userId, const std::string& password, bool canLogOn) {
    const std::string role = userRoleName(admin, userId);
    const bool exists = !admin.run("SELECT 1 FROM pg_roles WHERE rolname = $1", {role}).empty();
    std::string secret = password.empty() ? randomPassword() : password;
    std::string verifier = admin.passwordVerifier(secret, role, "scram-sha-256");
    rt::wipe(secret);
    try {
        if (exists) {
            requirePlainRole(admin, role, "a member of staff");
            admin.run("ALTER ROLE " + quotedName(role) + roleOptions(canLogOn, false) + " VALID UNTIL 'epoch'" +
                          (password.empty() ? std::string() : " PASSWORD " + admin.literal(verifier)),
                      {}, admin.needsCreateRole("change the role " + role));
        } else {
            admin.run("CREATE ROLE " + quotedName(role) + roleOptions(canLogOn) + " VALID UNTIL 'epoch' PASSWORD " +
                          admin.literal(verifier),
                      {}, admin.needsCreateRole("create the role " + role));
        }
    } catch (...) {
        rt::wipe(verifier);
        throw;
    }
    rt::wipe(verifier);
    admin.run("GRANT " + quotedName(kStaffRole) + " TO " + quotedName(role), {},
              admin.needsCreateRole("make the role " + role + " a member of " + kStaffRole));
    // A role of this name mapped to another user id before (the id's case changed) is this user's.
    admin.run("DELETE FROM orb_users WHERE kind = 'user' AND userid = $1 AND role <> $2", {userId, role});
    admin.run(
        "INSERT INTO orb_users (role, userid, kind, password_set) VALUES ($1, $2, 'user', "
        "CASE WHEN $3 THEN clock_timestamp() END) ON CONFLICT (role) DO UPDATE SET userid = EXCLUDED.userid, "
        "kind = 'user', password_set = CASE WHEN $3 THEN clock_timestamp() ELSE orb_users.password_set END",
        {role, userId, password.empty() ? "false" : "true"});
}

void setUserRolePassword(ServerAdmin& admin, const std::string& userId, const std::string& password) {
    const std::vector<std::string> role =
        admin.run("SELECT role FROM orb_users WHERE kind = 'user' AND userid = $1", {userId});
    if (role.empty()) throw rt::Error("the user " + userId + " has no role: run orbadm secure to make it");
    std::string verifier = admin.passwordVerifier(password, role[0], "scram-sha-256");
    try {
        admin.run("ALTER ROLE " + quotedName(role[0]) + " PASSWORD " + admin.literal(verifier), {},
                  admin.needsCreateRole("set the password of the role " + role[0]));
    } catch (...) {
        rt::wipe(verifier);
        throw;
    }
    rt::wipe(verifier);
    admin.run("UPDATE orb_users SET password_set = clock_timestamp() WHERE role = $1", {role[0]});
}

void setUserRoleLogOn(ServerAdmin& admin, const std::string& userId, bool canLogOn) {
    const std::vector<std::string> role =
        admin.run("SELECT role FROM orb_users WHERE kind = 'user' AND userid = $1", {userId});
    if (role.empty()) throw rt::Error("the user " + userId + " has no role: run orbadm secure to make it");
    admin.run("ALTER ROLE " + quotedName(role[0]) + (canLogOn ? " LOGIN" : " NOLOGIN"), {},
              admin.needsCreateRole("change the role " + role[0]));
}

std::map<std::string, UserRoleState> userRoles(ServerAdmin& admin) {
    std::map<std::string, UserRoleState> states;
    for (const std::vector<std::string>& row : admin.rows(
             "SELECT u.userid, u.role, u.password_set IS NOT NULL, coalesce(r.rolcanlogin, false) FROM orb_users u "
             "LEFT JOIN pg_roles r ON r.rolname = u.role WHERE u.kind = 'user'"))
        states[row[0]] = {row[1], row[2] == "t", row[3] == "t"};
    return states;
}

std::vector<std::string> siteObjects(ServerAdmin& admin) {
    std::string signatures, policies, tables;
    for (const FunctionGrant& f : kFunctionGrants)
        signatures += std::string(signatures.empty() ? "" : ";") + f.signature;
    for (const char* p : kPolicies) policies += std::string(policies.empty() ? "" : ",") + p;
    for (const char* t : kPolicyTables) tables += std::string(tables.empty() ? "" : ",") + t;
    return admin.run(
        "WITH s AS (SELECT c.relnamespace AS ns, c.relowner AS owner FROM pg_class c WHERE c.oid = "
        "to_regclass('\"_TABLES\"')) "
        "SELECT 'function ' || p.proname FROM pg_proc p, s WHERE p.pronamespace = s.ns AND p.proowner = s.owner "
        "AND p.prosecdef AND p.oid IN (SELECT to_regprocedure(quote_ident(n.nspname) || '.' || x) FROM "
        "pg_namespace n, unnest(string_to_array($1, ';')) x WHERE n.oid = s.ns) "
        "UNION ALL SELECT 'policy ' || p.polname || ' on ' || c.relname FROM pg_policy p JOIN pg_class c ON c.oid = "
        "p.polrelid, s WHERE c.relnamespace = s.ns AND c.relowner = s.owner AND p.polname = ANY(string_to_array($2, "
        "',')) AND c.relname = ANY(string_to_array($3, ','))",
        {signatures, policies, tables});
}

bool endLockHolder(ServerAdmin& admin, const std::string& table, int64_t recno, std::string* why) {
    // A session advisory lock on a bigint key shows in pg_locks as its two halves.
    const std::string holders =
        "SELECT l.pid FROM pg_locks l JOIN \"_TABLES\" t ON t.\"NAME\" = $1 WHERE l.locktype = 'advisory' AND "
        "l.objsubid = 1 AND l.granted AND l.database = (SELECT oid FROM pg_database WHERE datname = "
        "current_database()) AND ((l.classid::bigint << 32) | l.objid::bigint) = (t.\"ID\"::bigint << 40) + $2";
    const std::vector<std::string> pids = admin.run(holders, {table, std::to_string(recno)});
    try {
        for (const std::string& pid : pids) admin.run("SELECT pg_terminate_backend($1::integer, 5000)", {pid});
    } catch (const rt::Error& e) {
        if (why)
            *why = std::string(e.what()) +
                   " (the server's superuser lets the administrator's role end them: orbadm secure --superuser)";
        return false;
    }
    if (!admin.run(holders, {table, std::to_string(recno)}).empty()) {
        if (why) *why = "its server process did not end";
        return false;
    }
    return true;
}

void copyLockOutSettings(ServerAdmin& admin) {
    admin.run(
        "INSERT INTO orb_settings (one, \"AFTER\", \"LOCKSECS\", \"LOCKMAX\") "
        "SELECT true, round(s.\"AFTER\")::integer, round(s.\"LOCKSECS\")::integer, round(s.\"LOCKMAX\")::integer "
        "FROM \"LOGONSET\" s WHERE s.\"_DELETED\" = 0 ORDER BY s.\"_RECNO\" DESC LIMIT 1 "
        "ON CONFLICT (one) DO UPDATE SET \"AFTER\" = EXCLUDED.\"AFTER\", \"LOCKSECS\" = EXCLUDED.\"LOCKSECS\", "
        "\"LOCKMAX\" = EXCLUDED.\"LOCKMAX\"");
}

// Over the complexity bound: left for the move of orbadm's commands into files of their own.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
void secureSite(rt::table::Engine& engine, const DatabaseOptions& database, const SecureOptions& options,
                std::ostream& out) {
    if (engine.name() != rt::table::kPgsqlEngineName)
        throw rt::Error(
            "secure works on a server database (--pg-db): the embedded engine's file cannot keep one account of "
            "a machine from another that may write it");
    const std::string gate = checkRoleName(options.gateRole);
    if (gate == kStaffRole) throw rt::Error(std::string("the gate role cannot be the staff group ") + kStaffRole);
    if (gate.rfind("orbu_", 0) == 0 || gate.rfind("orba_", 0) == 0)
        throw rt::Error("the gate role's name cannot begin as a user's role does (orbu_, orba_): " + gate);

    ServerAdmin admin(database);
    const std::string me = admin.user();
    if (admin.run("SELECT 1 FROM pg_roles WHERE rolname = current_user AND rolsuper").size())
        throw rt::Error(
            "secure makes functions that run with their owner's rights: run it as the administrator's "
            "role that owns the tables, not as the superuser " +
            me);
    const std::vector<std::string> owner =
        admin.run("SELECT pg_get_userbyid(relowner) FROM pg_class WHERE oid = to_regclass('\"_TABLES\"')");
    if (owner.empty()) throw rt::Error("the database holds no table catalogue: run orbadm create first");
    if (owner[0] != me)
        throw rt::Error("the tables are the role " + owner[0] + "'s: run secure as that role (--pg-user " + owner[0] +
                        ")");
    if (admin.run("SELECT 1 FROM pg_roles WHERE rolname = current_user AND rolcreaterole").empty())
        throw rt::Error(admin.needsCreateRole("make the staff's roles"));

    // What the desks may not do for themselves, through the launcher's own code.
    prepareClientTables(engine, options.appMode);
    const std::vector<std::string> tables = engine.tables();
    const std::string menuTable = orb::schema::menuTableName(options.appMode);

    admin.run("BEGIN");
    const std::string S = quotedName(tablesSchema(admin));
    useSiteSchema(admin);
    const std::map<std::string, std::string> names = {
        {"@S@", S},
        {"@G@", quotedName(gate)},
        {"@T@", quotedName(kStaffRole)},
        {"@W@", std::to_string(kLogOnWindowSeconds)},
        {"@SLOWSTEP@", std::to_string(varnik::kSlowStepSeconds)},
        {"@SLOWMAX@", std::to_string(varnik::kSlowMaxSeconds)},
        {"@STAFF@", kStaffRole},
        {"@IDW@", std::to_string(varnik::kLogOnFailureIdWidth)},
        {"@ACCW@", std::to_string(failureWidth("ACCOUNT"))},
        {"@HOSTW@", std::to_string(failureWidth("HOST"))},
        {"@STANDIN@", std::to_string(kStandInLock)},
    };

    // The staff group and the gate.
    const bool staffExisted = !admin.run("SELECT 1 FROM pg_roles WHERE rolname = $1", {kStaffRole}).empty();
    if (staffExisted) {
        requirePlainRole(admin, kStaffRole, "the staff group");
        admin.run("ALTER ROLE " + quotedName(kStaffRole) + roleOptions(false, false), {},
                  admin.needsCreateRole(std::string("change the role ") + kStaffRole));
    } else {
        admin.run("CREATE ROLE " + quotedName(kStaffRole) + roleOptions(false), {},
                  admin.needsCreateRole(std::string("create the role ") + kStaffRole));
    }
    const bool gateExisted = !admin.run("SELECT 1 FROM pg_roles WHERE rolname = $1", {gate}).empty();
    if (!gateExisted && !options.gatePassword)
        throw rt::Error("the gate role " + gate + " does not exist: a password is needed to create it");
    if (gateExisted) requirePlainRole(admin, gate, "the gate");
    {
        std::string verifier =
            options.gatePassword ? admin.passwordVerifier(*options.gatePassword, gate, "scram-sha-256") : std::string();
        try {
            const std::string set = options.gatePassword ? " PASSWORD " + admin.literal(verifier) : std::string();
            if (gateExisted)
                admin.run("ALTER ROLE " + quotedName(gate) + roleOptions(true, false) + " VALID UNTIL 'infinity'" + set,
                          {}, admin.needsCreateRole("change the role " + gate));
            else
                admin.run("CREATE ROLE " + quotedName(gate) + roleOptions(true) + set, {},
                          admin.needsCreateRole("create the role " + gate));
        } catch (...) {
            rt::wipe(verifier);
            throw;
        }
        rt::wipe(verifier);
        // The gate is nobody's member of staff.
        admin.run("REVOKE " + quotedName(kStaffRole) + " FROM " + quotedName(gate));
    }

    // The objects.
    admin.script(replaced(kTablesSql, names));
    const bool settingsMade = admin.run("SELECT 1 FROM orb_settings").empty();
    if (settingsMade) copyLockOutSettings(admin);
    admin.script(replaced(kFunctionsSql, names),
                 admin.needsOwner("replace the functions orb_*", "them (a restore by another role made them)"));
    for (const FunctionGrant& f : kFunctionGrants) {
        const std::string fn = S + "." + f.signature;
        admin.run("REVOKE ALL ON FUNCTION " + fn + " FROM PUBLIC");
        admin.run(replaced("REVOKE ALL ON FUNCTION " + fn + " FROM @G@, @T@", names));
        if (f.grantees) admin.run(replaced("GRANT EXECUTE ON FUNCTION " + fn + " TO " + f.grantees, names));
    }

    // The old clients' role (it writes: shortcuts, the register, passwords...) and a gate given up
    // (it runs the log-on's functions) lose every right here; a role that only reads keeps it,
    // and row security shows it no row of the per-user tables.
    std::vector<std::string> others, readers;
    for (const std::vector<std::string>& row : admin.rows(
             "WITH g AS (SELECT g.grantee, g.privilege_type FROM pg_class c CROSS JOIN LATERAL aclexplode(c.relacl) g "
             "WHERE c.relnamespace = to_regnamespace($1) AND c.relkind IN ('r', 'p', 'S', 'v', 'm') AND g.grantee <> "
             "c.relowner UNION ALL SELECT g.grantee, g.privilege_type FROM pg_attribute a JOIN pg_class c ON c.oid = "
             "a.attrelid CROSS JOIN LATERAL aclexplode(a.attacl) g WHERE c.relnamespace = to_regnamespace($1) AND "
             "g.grantee <> c.relowner UNION ALL SELECT g.grantee, 'EXECUTE' FROM pg_proc p CROSS JOIN LATERAL "
             "aclexplode(p.proacl) g WHERE p.pronamespace = to_regnamespace($1) AND p.proname LIKE 'orb\\_%' AND "
             "g.grantee <> p.proowner) "
             "SELECT r.rolname, bool_or(g.privilege_type <> 'SELECT') FROM g JOIN pg_roles r ON r.oid = g.grantee "
             "WHERE r.rolname NOT IN ($2, $3) GROUP BY r.rolname ORDER BY 1",
             {S, kStaffRole, gate}))
        (row[1] == "t" ? others : readers).push_back(row[0]);
    // What the log-on keeps is the administrator's alone, whoever else reads.
    for (const std::string& role : readers) admin.run("REVOKE ALL ON orb_users, orb_settings FROM " + quotedName(role));
    const std::string db = quotedName(database.pgDatabase);
    for (const std::string& role : others) {
        const std::string r = quotedName(role);
        admin.run("REVOKE ALL ON ALL TABLES IN SCHEMA " + S + " FROM " + r);
        admin.run("REVOKE ALL ON ALL SEQUENCES IN SCHEMA " + S + " FROM " + r);
        admin.run("REVOKE ALL ON ALL FUNCTIONS IN SCHEMA " + S + " FROM " + r);
        admin.run("REVOKE ALL ON SCHEMA " + S + " FROM " + r, {},
                  admin.needsOwner("take the role " + role + "'s rights on the schema away", "the schema"));
        admin.run("REVOKE ALL ON DATABASE " + db + " FROM " + r, {},
                  admin.needsOwner("take the role " + role + "'s rights on the database away",
                                   "the database " + database.pgDatabase));
    }

    // Nobody but the owner makes objects in the tables' schema (a function there could stand in
    // for one the policies or the administrator's statements call).
    admin.run("REVOKE CREATE ON SCHEMA " + S + " FROM PUBLIC", {},
              admin.needsOwner("keep other roles from making objects in the schema", "the schema"));

    // The privileges of the gate and the staff, whatever they were.
    for (const char* role : {kStaffRole, gate.c_str()}) {
        const std::string r = quotedName(role);
        admin.run("REVOKE ALL ON ALL TABLES IN SCHEMA " + S + " FROM " + r);
        admin.run("REVOKE ALL ON ALL SEQUENCES IN SCHEMA " + S + " FROM " + r);
        admin.run("GRANT CONNECT ON DATABASE " + db + " TO " + r, {},
                  admin.needsOwner("let the role " + std::string(role) + " connect to the database",
                                   "the database " + database.pgDatabase));
        admin.run("GRANT USAGE ON SCHEMA " + S + " TO " + r, {},
                  admin.needsOwner("let the role " + std::string(role) + " use the schema", "the schema"));
    }
    const auto readBy = [&](const std::string& table, const std::string& roles) {
        admin.run("GRANT SELECT ON TABLE " + quotedName(table) + " TO " + roles);
    };
    const std::string both = quotedName(kStaffRole) + ", " + quotedName(gate);
    for (const char* t : kCatalogue) readBy(t, both);
    size_t gateTables = 0, staffTables = 0;
    for (const std::string& t : tables) {
        if (std::find(std::begin(kAdministratorsOnly), std::end(kAdministratorsOnly), t) !=
            std::end(kAdministratorsOnly))
            continue;
        // Before the log-on a desk opens its table set: the menus, the rights, the program levels
        // and the per-user tables (whose rows the policies keep from it).
        const bool beforeLogOn = orb::schema::findTable(orb::schema::systemTables(options.appMode), t) ||
                                 t == menuTable || (t.size() == 7 && t.compare(3, 4, "MENU") == 0);
        readBy(t, beforeLogOn ? both : quotedName(kStaffRole));
        ++staffTables;
        gateTables += beforeLogOn ? 1 : 0;
    }
    for (const StaffWrites& w : kStaffWrites) {
        const std::string t = quotedName(w.table);
        if (w.appends) {
            admin.run("GRANT INSERT ON TABLE " + t + " TO " + quotedName(kStaffRole));
            const std::string sequence = admin.run("SELECT pg_get_serial_sequence($1, '_RECNO')", {t}).at(0);
            admin.run("GRANT USAGE ON SEQUENCE " + sequence + " TO " + quotedName(kStaffRole));
        }
        admin.run("GRANT UPDATE (" + std::string(w.updatedColumns) + ") ON TABLE " + t + " TO " +
                  quotedName(kStaffRole));
    }

    // Row-level security: the staff's own rows; the gate and the administrators' tables none.
    const std::map<std::string, std::string> policyNames = {{"@S@", S}, {"@T@", quotedName(kStaffRole)}};
    const std::string own = replaced(kOwnRow, policyNames), session = replaced(kOwnSession, policyNames);
    const auto newOwn = [&](const std::string& table) {
        std::map<std::string, std::string> values = policyNames;
        values["@TABLE@"] = table;
        return own + " AND " + replaced(kGivenNumber, values);
    };
    struct TablePolicies {
        std::string table, read, add, change, changeCheck;  // "" for none
    };
    const TablePolicies policies[] = {
        {"USERFLM", own, "", own, own},
        {"USERMENU", own, newOwn("USERMENU"), own, own},
        {orb::schema::kRecentTable, own, newOwn(orb::schema::kRecentTable), own, own},
        {"LOGONREG", own,
         newOwn("LOGONREG") + " AND coalesce(" + S + ".orb_session_user(\"LOGINID\"), " + S + ".orb_me()) = " + S +
             ".orb_me()",
         own, own},
        // A request is taken once: its SHOWN is written while it is blank.
        {orb::schema::kRequestTable, session, "", session + " AND btrim(\"SHOWN\") = ''", session},
        {varnik::kLogOnFailureTable, "", "", "", ""},
        {varnik::kLockOutSettingsTable, "", "", "", ""},
    };
    for (const TablePolicies& p : policies) {
        const std::string t = quotedName(p.table);
        admin.run("ALTER TABLE " + t + " ENABLE ROW LEVEL SECURITY");
        for (const char* name : kPolicies) admin.run("DROP POLICY IF EXISTS " + std::string(name) + " ON " + t);
        const std::string to = " TO " + quotedName(kStaffRole);
        if (!p.read.empty())
            admin.run("CREATE POLICY orb_own_read ON " + t + " FOR SELECT" + to + " USING (" + p.read + ")");
        if (!p.add.empty())
            admin.run("CREATE POLICY orb_own_add ON " + t + " FOR INSERT" + to + " WITH CHECK (" + p.add + ")");
        if (!p.change.empty())
            admin.run("CREATE POLICY orb_own_change ON " + t + " FOR UPDATE" + to + " USING (" + p.change +
                      ") WITH CHECK (" + p.changeCheck + ")");
    }

    // A role for every user; the passwords leave USERFLM (a disabled user keeps the mark).
    std::vector<std::string> made, kept, gone;
    const std::map<std::string, UserRoleState> before = userRoles(admin);
    std::set<std::string> users;
    for (const std::vector<std::string>& row : admin.rows(
             "SELECT DISTINCT ON (rtrim(\"USERID\")) rtrim(\"USERID\"), ltrim(\"PASSWORD\") LIKE '!%' FROM "
             "\"USERFLM\" WHERE \"_DELETED\" = 0 AND rtrim(\"USERID\") <> '' ORDER BY rtrim(\"USERID\"), \"_RECNO\"")) {
        const std::string& id = row[0];
        const bool disabled = row[1] == "t";
        users.insert(id);
        if (before.count(id)) {
            // Its password stays; the log-on follows the disabled mark.
            setUserRoleLogOn(admin, id, !disabled);
            admin.run("GRANT " + quotedName(kStaffRole) + " TO " + quotedName(before.at(id).role));
            kept.push_back(id);
        } else {
            makeUserRole(admin, id, "", !disabled);
            made.push_back(id);
        }
    }
    // A user no longer in USERFLM logs on no more.
    for (const auto& [id, state] : before)
        if (!users.count(id) && state.canLogOn) {
            setUserRoleLogOn(admin, id, false);
            gone.push_back(id);
        }
    const std::string width =
        admin.run("SELECT \"WIDTH\" FROM \"_FIELDS\" WHERE \"TNAME\" = 'USERFLM' AND \"NAME\" = 'PASSWORD'").at(0);
    const std::vector<std::string> cleared = admin.run(
        "UPDATE \"USERFLM\" SET \"PASSWORD\" = rpad(CASE WHEN ltrim(\"PASSWORD\") LIKE '!%' THEN '!' ELSE '' END, " +
        std::to_string(std::stoi(width)) + ") WHERE btrim(\"PASSWORD\") NOT IN ('', '!') RETURNING rtrim(\"USERID\")");
    admin.run("COMMIT");

    // The report.
    const auto list = [](const std::vector<std::string>& ids) {
        std::string s;
        for (const std::string& id : ids) s += (s.empty() ? "" : ", ") + id;
        return s.empty() ? std::string("none") : s;
    };
    out << "staff group " << kStaffRole << (staffExisted ? ": kept" : ": created") << "\n";
    out << "gate role " << gate << (gateExisted ? (options.gatePassword ? ": password set" : ": kept") : ": created")
        << "; before the log-on it reads the catalogue and " << gateTables
        << " tables (the per-user rows none), and runs orb_logon_begin\n";
    out << "members of staff read " << staffTables
        << " tables and change only their own user's rows; LOGONFAIL, LOGONSET and the passwords are the "
           "administrator's\n";
    out << "functions, policies and settings of the log-on: in place (orb_logon_begin, orb_logon_done, "
           "orb_set_password, orb_try_lock, orb_try_xact_lock)\n";
    out << "user roles created: " << list(made) << "\n";
    if (!kept.empty()) out << "user roles kept: " << list(kept) << "\n";
    if (!gone.empty()) out << "roles of users no longer in USERFLM, now unable to log on: " << list(gone) << "\n";
    out << "passwords removed from USERFLM: " << cleared.size() << "\n";
    for (const std::string& role : others) out << "role " << role << ": its rights on the database taken away\n";
    for (const std::string& role : readers)
        out << "role " << role << ": keeps its right to read, and reads no row of the per-user tables\n";
    std::vector<std::string> needing;
    for (const auto& [id, state] : userRoles(admin))
        if (!state.passwordSet) needing.push_back(id);
    out << "users that need a password (orbadm user passwd ID): " << list(needing) << "\n";
    const bool locksOpen =
        admin
            .run("SELECT has_function_privilege($1, 'pg_catalog.pg_try_advisory_lock(bigint)', 'EXECUTE')",
                 {kStaffRole})
            .at(0) == "t";
    if (locksOpen)
        out << "still to do: the server's superuser runs orbadm secure --superuser on this database, so that no "
               "desk can take an advisory lock that stops the others (an exclusive open lock of USERFLM stops "
               "every log-on), and orbadm logoff may end a desk's server process\n";
}

void secureSuperuserStep(const DatabaseOptions& database, std::ostream& out) {
    ServerAdmin admin(database);
    if (admin.run("SELECT 1 FROM pg_roles WHERE rolname = current_user AND rolsuper").empty())
        throw rt::Error("secure --superuser is the server's superuser's step: connect as a superuser (--pg-user)");
    if (!isSecuredSite(admin))
        throw rt::Error("the site is not secured yet: run orbadm secure as its administrator first");
    const std::string owner =
        admin.run("SELECT pg_get_userbyid(relowner) FROM pg_class WHERE oid = to_regclass('\"_TABLES\"')").at(0);
    admin.run("BEGIN");
    static const char* const kLockFunctions[] = {"pg_advisory_lock",          "pg_advisory_lock_shared",
                                                 "pg_advisory_xact_lock",     "pg_advisory_xact_lock_shared",
                                                 "pg_try_advisory_lock",      "pg_try_advisory_lock_shared",
                                                 "pg_try_advisory_xact_lock", "pg_try_advisory_xact_lock_shared"};
    for (const char* f : kLockFunctions)
        for (const char* args : {"(bigint)", "(integer, integer)"}) {
            const std::string fn = std::string("pg_catalog.") + f + args;
            admin.run("REVOKE EXECUTE ON FUNCTION " + fn + " FROM PUBLIC");
            admin.run("GRANT EXECUTE ON FUNCTION " + fn + " TO " + quotedName(owner));
        }
    admin.run("GRANT pg_signal_backend TO " + quotedName(owner));
    admin.run("COMMIT");
    out << "advisory locks: only " << owner
        << " takes them directly on this database (the desks through orb_try_lock and orb_try_xact_lock)\n"
        << owner << " may end the server processes of staff sessions (pg_signal_backend)\n";
}

}  // namespace orb::admin
