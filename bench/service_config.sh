# Meant to be sourced by the benchmarks: `source bench/service_config.sh`.
#
# write_service_config FOLDER DB_PORT: a login key and a config.yaml in FOLDER for the
# service against the benchmark database (user app/apppw, database absensi) on 127.0.0.1,
# with its documents under FOLDER/document.
write_service_config() {
  local folder=$1 db_port=$2 root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  openssl genrsa -traditional -out "$folder/key.pem" 2048 2>/dev/null
  cat > "$folder/config.yaml" <<YAML
DBuser: app
DBpass: apppw
DBhost: 127.0.0.1
DBport: "$db_port"
DBname: absensi
secretkey: "bench-secret"
tokenExpiration: 60
privatekey: $folder/key.pem
document: $folder/document/
notFoundImage: $root/assets/not-found.png
clockInFolder: $folder/document/selfie_attachment/
YAML
}
