#!/usr/bin/env bash
# Starts and stops a real Postfix and Dovecot for the integration tests, each configured from
# scratch in a private folder; the system's own configuration is never read nor changed, apart
# from the test certificate authority, which is in the system trust store only while they run.
#
#   mailservers.sh start | stop | status
# start leaves servers that already run as they are (and counts one more user); stop stops them
# when its caller was the last user; status succeeds while they run.
#
# Environment (defaults in brackets):
#   MORV_MAILSERVERS_DIR     working folder [/tmp/morv-mailservers]
#   MORV_NETWORK_DOMAIN      network mail domain [medical.morvella.example]
#   MORV_PROXY_DOMAIN        proxy mail domain [proxy.morvella.example]
#   MORV_MONITORING_ADDRESS  monitoring address [monitoring@morvella.example]
#   MORV_REGIONAL_DOMAIN     regional medical mail domain [regional.morvella.example]
#   MORV_POSTMASTER_ADDRESS  postmaster address [postmaster@morvella.example]
#
# What runs (loopback only):
#   127.0.0.1:25   Postfix, no STARTTLS, AUTH PLAIN/LOGIN offered
#   127.0.0.1:587  Postfix, STARTTLS offered, AUTH only after STARTTLS
#   127.0.0.4:25   Postfix, STARTTLS with a certificate from an untrusted authority
#   127.0.0.5:25   Postfix, STARTTLS with a trusted certificate for another host name
#   127.0.0.6:25   Postfix as on 127.0.0.1:25, taking no message over 100000 bytes (SIZE 100000)
#   127.0.0.1:110  Dovecot POP3, STLS offered, USER/PASS and APOP
#   127.0.0.3:110  Dovecot POP3 without STLS
#   127.0.0.4:110, 127.0.0.5:110  Dovecot POP3, STLS with the two failing certificates
# Mail for <account>@<network, proxy or regional domain> and for the monitoring and postmaster
# addresses is delivered into the Maildir mail/<account>/; every other name of those three domains
# lands in mail/others/; "refused@<network domain>" and "refused@<regional domain>" are refused
# with 550. The accounts (user:password, for POP3 and SMTP
# AUTH) are in ACCOUNTS below.
set -euo pipefail

dir=${MORV_MAILSERVERS_DIR:-/tmp/morv-mailservers}
network_domain=${MORV_NETWORK_DOMAIN:-medical.morvella.example}
proxy_domain=${MORV_PROXY_DOMAIN:-proxy.morvella.example}
monitoring_address=${MORV_MONITORING_ADDRESS:-monitoring@morvella.example}
regional_domain=${MORV_REGIONAL_DOMAIN:-regional.morvella.example}
postmaster_address=${MORV_POSTMASTER_ADDRESS:-postmaster@morvella.example}
# Named after the working folder: runs in other network namespaces may have authorities of their own.
trust_file=/usr/local/share/ca-certificates/morv-test-$(basename "$dir").crt
mail_uid=65534
mail_gid=65534
ACCOUNTS=(alice:alice-secret bob:bob-secret carol:carol-secret bench:bench-secret
    monitoring:monitoring-secret others:others-secret postmaster:postmaster-secret)

log() { echo "mailservers: $*" >&2; }

port_open() { (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null; }

wait_for() { # address port seconds
    local i
    for ((i = 0; i < $3 * 10; i++)); do
        port_open "$1" "$2" && return 0
        sleep 0.1
    done
    log "nothing answers on $1:$2"
    return 1
}

wait_closed() { # address port seconds
    local i
    for ((i = 0; i < $3 * 10; i++)); do
        port_open "$1" "$2" || return 0
        sleep 0.1
    done
    return 1
}

make_certificates() {
    local tls=$dir/tls
    mkdir -p "$tls"
    cd "$tls"
    key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
    authority() { # name subject
        key "$1.key"
        openssl req -x509 -new -key "$1.key" -days 2 -subj "/CN=$2" -out "$1.crt" \
            -addext "basicConstraints=critical,CA:true" -addext "keyUsage=critical,keyCertSign,cRLSign"
    }
    server() { # name authority subject-alt-names
        key "$1.key"
        openssl req -new -key "$1.key" -subj "/CN=${3%%,*}" -out "$1.csr"
        printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:false\n' "$3" >"$1.ext"
        openssl x509 -req -in "$1.csr" -CA "$2.crt" -CAkey "$2.key" -CAcreateserial -days 2 \
            -extfile "$1.ext" -out "$1.crt" 2>/dev/null
    }
    authority ca "Morvella test mail authority"
    authority untrusted-ca "Morvella untrusted test authority"
    server server ca "DNS:localhost,IP:127.0.0.1"
    server untrusted untrusted-ca "DNS:localhost,IP:127.0.0.4"
    server wrong-name ca "DNS:wrong-name.invalid"
    chmod 0644 ./*.crt
    chmod 0600 ./*.key
    cd - >/dev/null
}

# The hooks (Java's keystore) are skipped: nothing of the tests reads those stores, and they
# take most of the time.
update_trust_store() {
    local no_hooks
    no_hooks=$(mktemp -d)
    # The trust store is the machine's, whatever the namespace.
    flock -w 600 /tmp/morv-trust-store.lock update-ca-certificates --hooksdir "$no_hooks" >/dev/null 2>&1
    rmdir "$no_hooks"
}

trust_authority() {
    install -m 0644 "$dir/tls/ca.crt" "$trust_file"
    update_trust_store
}

distrust_authority() {
    local link=/etc/ssl/certs/$(basename "$trust_file" .crt).pem
    [ -e "$trust_file" ] || [ -L "$link" ] || return 0
    rm -f "$trust_file"
    # update-ca-certificates drops a removed authority from the bundle but leaves its links.
    find /etc/ssl/certs -maxdepth 1 -type l -lname "$(basename "$link")" -delete
    rm -f "$link"
    update_trust_store
}

write_postfix() {
    local conf=$dir/postfix queue=$dir/postfix-queue data=$dir/postfix-data
    mkdir -p "$conf" "$queue/private" "$data"
    chown postfix "$data" "$queue/private"
    chmod 0700 "$queue/private"
    # Each account has its own Maildir in every domain; any other name lands in "others".
    local account name
    {
        for account in "${ACCOUNTS[@]}"; do
            name=${account%%:*}
            echo "$name@$network_domain $name/"
            echo "$name@$proxy_domain $name/"
            echo "$name@$regional_domain $name/"
        done
        echo "@$network_domain others/"
        echo "@$proxy_domain others/"
        echo "@$regional_domain others/"
        echo "$monitoring_address monitoring/"
        echo "$postmaster_address postmaster/"
    } >"$conf/virtual_mailboxes"
    {
        echo "refused@$network_domain REJECT 5.1.1 mailbox refused"
        echo "refused@$regional_domain REJECT 5.1.1 mailbox refused"
    } >"$conf/refused_recipients"
    # Each domain once, in a stable order.
    local domains
    domains=$(printf '%s\n' "$network_domain" "$proxy_domain" "$regional_domain" \
        "${monitoring_address#*@}" "${postmaster_address#*@}" | awk '!seen[$0]++' | paste -sd, -)
    cat >"$conf/main.cf" <<CONF
compatibility_level = 3.6
config_directory = $conf
queue_directory = $queue
data_directory = $data
command_directory = /usr/sbin
daemon_directory = /usr/lib/postfix/sbin
meta_directory = /etc/postfix
shlib_directory = /usr/lib/postfix
mail_owner = postfix
setgid_group = postdrop
maillog_file = $dir/postfix.log
maillog_file_prefixes = $dir
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
myhostname = localhost
mydomain = localdomain
mydestination =
mynetworks = 127.0.0.1/32
local_recipient_maps =
alias_maps =
alias_database =
biff = no
default_transport = error:no delivery outside the test domains
relay_transport = error:no delivery outside the test domains
virtual_mailbox_domains = $domains
virtual_mailbox_base = $dir/mail
virtual_mailbox_maps = texthash:$conf/virtual_mailboxes
virtual_uid_maps = static:$mail_uid
virtual_gid_maps = static:$mail_gid
virtual_minimum_uid = 100
smtpd_banner = \$myhostname ESMTP test server
smtpd_error_sleep_time = 0
smtpd_sasl_auth_enable = yes
smtpd_sasl_type = dovecot
smtpd_sasl_path = private/auth
smtpd_relay_restrictions = permit_sasl_authenticated, reject_unauth_destination
smtpd_recipient_restrictions = check_recipient_access texthash:$conf/refused_recipients,
    permit_sasl_authenticated, reject_unauth_destination
smtpd_tls_cert_file = $dir/tls/server.crt
smtpd_tls_key_file = $dir/tls/server.key
smtpd_tls_security_level = may
smtpd_tls_loglevel = 1
message_size_limit = 52428800
virtual_mailbox_limit = 0
access_map_reject_code = 550
CONF
    local tls=$dir/tls
    cat >"$conf/master.cf" <<CONF
127.0.0.1:smtp       inet n - n - - smtpd -o smtpd_tls_security_level=none
127.0.0.1:submission inet n - n - - smtpd -o smtpd_tls_auth_only=yes
127.0.0.4:smtp       inet n - n - - smtpd -o smtpd_tls_cert_file=$tls/untrusted.crt -o smtpd_tls_key_file=$tls/untrusted.key
127.0.0.5:smtp       inet n - n - - smtpd -o smtpd_tls_cert_file=$tls/wrong-name.crt -o smtpd_tls_key_file=$tls/wrong-name.key
127.0.0.6:smtp       inet n - n - - smtpd -o smtpd_tls_security_level=none -o message_size_limit=100000
cleanup    unix n - n - 0 cleanup
qmgr       unix n - n 300 1 qmgr
tlsmgr     unix - - n 1000? 1 tlsmgr
rewrite    unix - - n - - trivial-rewrite
bounce     unix - - n - 0 bounce
defer      unix - - n - 0 bounce
trace      unix - - n - 0 bounce
verify     unix - - n - 1 verify
flush      unix n - n 1000? 0 flush
proxymap   unix - - n - - proxymap
proxywrite unix - - n - 1 proxymap
smtp       unix - - n - - smtp
relay      unix - - n - - smtp
showq      unix n - n - - showq
error      unix - - n - - error
retry      unix - - n - - error
discard    unix - - n - - discard
virtual    unix - n n - - virtual
anvil      unix - - n - 1 anvil
scache     unix - - n - 1 scache
postlog    unix-dgram n - n - 1 postlogd
CONF
}

write_dovecot() {
    local conf=$dir/dovecot tls=$dir/tls
    mkdir -p "$conf" "$dir/dovecot-run" "$dir/dovecot-state"
    : >"$conf/users"
    local account
    for account in "${ACCOUNTS[@]}"; do
        echo "${account%%:*}:{PLAIN}${account#*:}" >>"$conf/users"
    done
    chown root:dovecot "$conf/users"
    chmod 0640 "$conf/users"
    cat >"$conf/dovecot.conf" <<CONF
base_dir = $dir/dovecot-run
state_dir = $dir/dovecot-state
log_path = $dir/dovecot.log
protocols = pop3
listen = 127.0.0.1
default_login_user = dovenull
default_internal_user = dovecot
first_valid_uid = 100
ssl = yes
ssl_cert = <$tls/server.crt
ssl_key = <$tls/server.key
ssl_min_protocol = TLSv1.2
disable_plaintext_auth = no
auth_mechanisms = plain login apop
# Tests try wrong passwords on purpose: no delay and no penalty may slow the tests after them.
auth_failure_delay = 0
mail_location = maildir:$dir/mail/%n
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%n $conf/users
}
userdb {
  driver = static
  args = uid=$mail_uid gid=$mail_gid home=$dir/mail/%n
}
service pop3-login {
  inet_listener pop3 {
    address = 127.0.0.1, 127.0.0.3, 127.0.0.4, 127.0.0.5
    port = 110
  }
  inet_listener pop3s {
    port = 0
  }
}
service auth {
  unix_listener $dir/postfix-queue/private/auth {
    mode = 0660
    user = postfix
    group = postfix
  }
}
service anvil {
  unix_listener anvil-auth-penalty {
    mode = 0
  }
}
protocol pop3 {
  pop3_uidl_format = %08Xu%08Xv
}
local 127.0.0.3 {
  ssl = no
}
local 127.0.0.4 {
  ssl_cert = <$tls/untrusted.crt
  ssl_key = <$tls/untrusted.key
}
local 127.0.0.5 {
  ssl_cert = <$tls/wrong-name.crt
  ssl_key = <$tls/wrong-name.key
}
CONF
}

make_mailboxes() {
    mkdir -p "$dir/mail"
    local account name
    for account in "${ACCOUNTS[@]}"; do
        name=${account%%:*}
        mkdir -p "$dir/mail/$name/new" "$dir/mail/$name/cur" "$dir/mail/$name/tmp"
    done
    chown -R "$mail_uid:$mail_gid" "$dir/mail"
}

stop() {
    if [ -f "$dir/postfix/main.cf" ]; then
        postfix -c "$dir/postfix" stop >/dev/null 2>&1 || true
    fi
    if [ -f "$dir/dovecot-run/master.pid" ]; then
        kill "$(cat "$dir/dovecot-run/master.pid")" 2>/dev/null || true
    fi
    local address port
    for address in 127.0.0.1 127.0.0.3 127.0.0.4 127.0.0.5 127.0.0.6; do
        for port in 25 587 110; do
            wait_closed "$address" "$port" 10 || log "$address:$port is still open"
        done
    done
    distrust_authority
    rm -rf "$dir"
}

running() {
    port_open 127.0.0.1 25 && port_open 127.0.0.1 110 && [ -f "$dir/dovecot-run/master.pid" ]
}

start() {
    local address port
    for address in 127.0.0.1 127.0.0.3; do
        for port in 25 587 110; do
            if port_open "$address" "$port"; then
                log "$address:$port is already taken; stop the system's own mail servers first"
                return 1
            fi
        done
    done
    rm -rf "$dir"
    mkdir -p "$dir"
    chmod 0755 "$dir"
    make_certificates
    make_mailboxes
    write_postfix
    write_dovecot
    trust_authority
    # Dovecot first: it makes the authentication socket that Postfix's smtpd uses.
    # The daemons must not inherit the caller's output: a caller reading it to its end would wait
    # for them forever.
    # Nor the lock (fd 9): a daemon holding it would keep every later start and stop waiting.
    dovecot -c "$dir/dovecot/dovecot.conf" </dev/null >"$dir/dovecot-start.log" 2>&1 9>&- || {
        cat "$dir/dovecot-start.log" >&2
        log "dovecot did not start"
        return 1
    }
    postfix -c "$dir/postfix" start </dev/null >"$dir/postfix-start.log" 2>&1 9>&- || {
        cat "$dir/postfix-start.log" >&2
        log "postfix did not start"
        postfix -c "$dir/postfix" check >&2 || true
        return 1
    }
    for address in 127.0.0.1 127.0.0.3 127.0.0.4 127.0.0.5; do wait_for "$address" 110 10; done
    for address in 127.0.0.1 127.0.0.4 127.0.0.5 127.0.0.6; do wait_for "$address" 25 10; done
    wait_for 127.0.0.1 587 10
    echo "$dir"
}

# Several test runs (other build folders, a test started by hand) may want the servers at the same
# time: start and stop are serialised by a lock and counted, and the last stop stops them.
# Runs with another working folder are in a network namespace of their own, or fail on the ports.
lock_file=$dir.lock
users_file=$dir.users
exec 9>"$lock_file"
flock -w 600 9

users() { cat "$users_file" 2>/dev/null || echo 0; }

case "${1:-}" in
start)
    if running; then
        echo $(($(users) + 1)) >"$users_file"
        echo "$dir"
        exit 0
    fi
    start || {
        tail -n 20 "$dir/postfix.log" "$dir/dovecot.log" >&2 2>/dev/null || true
        stop
        rm -f "$users_file"
        exit 1
    }
    echo 1 >"$users_file"
    ;;
stop)
    remaining=$(($(users) - 1))
    if [ "$remaining" -gt 0 ]; then
        echo "$remaining" >"$users_file"
        exit 0
    fi
    stop
    rm -f "$users_file"
    ;;
status) running && echo "$dir" ;;
*)
    echo "usage: $0 start|stop|status" >&2
    exit 2
    ;;
esac
