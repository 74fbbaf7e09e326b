// Reference decoder and encoder for the differential test of the JSON rules:
// Go's encoding/json decoding into structs shaped like each record (defaults
// pre-filled) and encoding the files the programs write.
//
// Input on stdin, one case per line: a kind and its arguments, separated by
// spaces, each argument "x" followed by its bytes in hexadecimal. Output on stdout, one line per case (see describe).
package main

import (
	"bufio"
	"encoding/hex"
	"encoding/json"
	"fmt"
	"os"
	"strings"
)

type APIConfig struct {
	BaseURL         string `json:"base_url"`
	ServersEndpoint string `json:"servers_endpoint"`
	TimeoutSeconds  int64  `json:"timeout_seconds"`
}

type UpdateConfig struct {
	ManifestURL    string `json:"manifest_url"`
	Channel        string `json:"channel"`
	AutoUpdate     bool   `json:"auto_update"`
	TimeoutSeconds int64  `json:"timeout_seconds"`
}

type BuildInfo struct {
	NoltVersion string `json:"nolt_version"`
}

type UIInfo struct {
	Version string `json:"version"`
}

type Server struct {
	Name       string `json:"name"`
	Host       string `json:"host"`
	Port       int64  `json:"port"`
	Mode       string `json:"mode"`
	Online     bool   `json:"online"`
	MapName    string `json:"map_name"`
	Players    int64  `json:"players"`
	MaxPlayers int64  `json:"max_players"`
}

// The list elements are pointers so that a null element is an empty text
// whatever an earlier member of the same key left in that place ([]string
// would keep the earlier text there).
type Manifest struct {
	Schema     int64     `json:"schema"`
	Product    string    `json:"product"`
	Channel    string    `json:"channel"`
	Version    string    `json:"version"`
	PatchURL   string    `json:"patch_url"`
	SHA256     string    `json:"sha256"`
	Required   bool      `json:"required"`
	Changelog  []*string `json:"changelog"`
	Delete     []*string `json:"delete"`
	MinUpdater string    `json:"min_updater"`
}

type LastServers struct {
	Servers   []Server `json:"servers"`
	UpdatedAt string   `json:"updated_at"`
}

type LastUpdate struct {
	Changelog   []string `json:"changelog"`
	InstalledAt string   `json:"installed_at"`
	PatchURL    string   `json:"patch_url"`
	SHA256      string   `json:"sha256"`
	Version     string   `json:"version"`
}

type APIFile struct {
	BaseURL         string `json:"base_url"`
	ClientEndpoint  string `json:"client_endpoint"`
	FallbackEnabled bool   `json:"fallback_enabled"`
	NewsEndpoint    string `json:"news_endpoint"`
	SchemaVersion   int64  `json:"schema_version"`
	ServersEndpoint string `json:"servers_endpoint"`
	TimeoutSeconds  int64  `json:"timeout_seconds"`
}

type UpdateFile struct {
	AutoUpdate     bool   `json:"auto_update"`
	Channel        string `json:"channel"`
	ManifestURL    string `json:"manifest_url"`
	SchemaVersion  int64  `json:"schema_version"`
	TimeoutSeconds int64  `json:"timeout_seconds"`
}

type UIFile struct {
	AppliedAt string `json:"applied_at"`
	Nickname  string `json:"nickname"`
	Theme     string `json:"theme"`
	Version   string `json:"version"`
}

type Fallback struct {
	Address string `json:"address"`
	Name    string `json:"name"`
}

type BuildFile struct {
	Base            string     `json:"base"`
	BaseVersion     string     `json:"base_version"`
	BrandAvatar     string     `json:"brand_avatar"`
	DefaultNickname string     `json:"default_nickname"`
	FallbackServers []Fallback `json:"fallback_servers"`
	InstalledAt     string     `json:"installed_at"`
	Installer       string     `json:"installer"`
	MonitoringAPI   string     `json:"monitoring_api"`
	NoltVersion     string     `json:"nolt_version"`
	Product         string     `json:"product"`
	ServersEndpoint string     `json:"servers_endpoint"`
	UpdateManifest  string     `json:"update_manifest"`
	Website         string     `json:"website"`
}

// Field printing shared with the C++ side: s:<hex>, i:<decimal>, b:0|1,
// l:null or l:<hex>,<hex>,... (l:[] for an empty list).
func str(s string) string { return "s:" + hex.EncodeToString([]byte(s)) }
func num(i int64) string  { return fmt.Sprintf("i:%d", i) }
func flag(b bool) string {
	if b {
		return "b:1"
	}
	return "b:0"
}
func list(l []*string) string {
	if l == nil {
		return "l:null"
	}
	if len(l) == 0 {
		return "l:[]"
	}
	parts := make([]string, len(l))
	for i, p := range l {
		if p != nil {
			parts[i] = hex.EncodeToString([]byte(*p))
		}
	}
	return "l:" + strings.Join(parts, ",")
}

func status(err error) string {
	if err != nil {
		return "err"
	}
	return "ok"
}

func encoded(v any) string {
	out, err := json.MarshalIndent(v, "", "  ")
	if err != nil {
		return "fail"
	}
	return "text " + hex.EncodeToString(out)
}

func arg(args []string, i int) []byte {
	if i >= len(args) {
		return nil
	}
	b, err := hex.DecodeString(strings.TrimPrefix(args[i], "x"))
	if err != nil {
		panic(err)
	}
	return b
}

func defaultAPI(args []string) APIConfig {
	return APIConfig{BaseURL: string(arg(args, 1)), ServersEndpoint: "/servers", TimeoutSeconds: 3}
}

func defaultUpdate(args []string) UpdateConfig {
	return UpdateConfig{ManifestURL: string(arg(args, 1)), Channel: "stable", AutoUpdate: true, TimeoutSeconds: 6}
}

func describe(kind string, args []string) string {
	in := arg(args, 0)
	switch kind {
	case "api":
		c := defaultAPI(args)
		err := json.Unmarshal(in, &c)
		return strings.Join([]string{status(err), str(c.BaseURL), str(c.ServersEndpoint), num(c.TimeoutSeconds)}, " ")
	case "update":
		c := defaultUpdate(args)
		err := json.Unmarshal(in, &c)
		return strings.Join([]string{status(err), str(c.ManifestURL), str(c.Channel), flag(c.AutoUpdate), num(c.TimeoutSeconds)}, " ")
	case "build":
		var b BuildInfo
		err := json.Unmarshal(in, &b)
		return status(err) + " " + str(b.NoltVersion)
	case "ui":
		var u UIInfo
		err := json.Unmarshal(in, &u)
		return status(err) + " " + str(u.Version)
	case "servers":
		var list []Server
		if err := json.Unmarshal(in, &list); err != nil {
			return "err"
		}
		out := []string{"ok", fmt.Sprint(len(list))}
		for _, s := range list {
			out = append(out, str(s.Name), str(s.Host), num(s.Port), str(s.Mode), flag(s.Online), str(s.MapName), num(s.Players), num(s.MaxPlayers))
		}
		return strings.Join(out, " ")
	case "manifest":
		var m Manifest
		if err := json.Unmarshal(in, &m); err != nil {
			return "err"
		}
		// The delete list has no "never given" state: no list and an empty
		// list delete the same nothing.
		if m.Delete == nil {
			m.Delete = []*string{}
		}
		return strings.Join([]string{"ok", num(m.Schema), str(m.Product), str(m.Channel), str(m.Version), str(m.PatchURL),
			str(m.SHA256), flag(m.Required), list(m.Changelog), list(m.Delete), str(m.MinUpdater)}, " ")
	case "rewrite": // build.json after an update: text, version, time stamp
		var m map[string]any
		_ = json.Unmarshal(in, &m) // a member that has no value of its own (1e400) is null
		if m == nil {
			m = map[string]any{}
		}
		m["nolt_version"] = string(arg(args, 1))
		m["updated_at"] = string(arg(args, 2))
		return encoded(m)
	case "last-servers": // server list body, time stamp
		var list []Server
		if err := json.Unmarshal(in, &list); err != nil || len(list) == 0 {
			return "skip"
		}
		return encoded(LastServers{list, string(arg(args, 1))})
	case "last-update": // manifest body, time stamp, digest
		var m Manifest
		if err := json.Unmarshal(in, &m); err != nil {
			return "skip"
		}
		u := LastUpdate{InstalledAt: string(arg(args, 1)), PatchURL: m.PatchURL, SHA256: string(arg(args, 2)), Version: m.Version}
		if m.Changelog != nil {
			u.Changelog = []string{}
			for _, p := range m.Changelog {
				if p != nil {
					u.Changelog = append(u.Changelog, *p)
				} else {
					u.Changelog = append(u.Changelog, "")
				}
			}
		}
		return encoded(u)
	case "api-file": // monitoring URL
		return encoded(APIFile{string(in), "/client/latest", true, "/news", 1, "/servers", 3})
	case "update-file": // manifest URL
		return encoded(UpdateFile{true, "stable", string(in), 1, 6})
	case "ui-file": // time stamp
		return encoded(UIFile{string(in), "Nolt | Gamer", "Nolt Dark Orange", "0.7.0"})
	case "build-file": // installed at, monitoring URL, manifest URL, website, CSDM and Jail addresses
		a := func(i int) string { return string(arg(args, i)) }
		return encoded(BuildFile{"Tessel", "2.5.7.0", "noltcs/branding/avatar.png", "Nolt | Gamer",
			[]Fallback{{a(4) + ":27015", "Nolt | CSDM"}, {a(5) + ":27015", "Nolt | Jail"}},
			a(0), "0.7.0", a(1), "0.7.0", "NoltCS 1.6", a(1) + "/servers", a(2), a(3)})
	}
	return "unknown kind " + kind
}

func main() {
	in := bufio.NewScanner(os.Stdin)
	in.Buffer(make([]byte, 1<<20), 1<<26)
	out := bufio.NewWriter(os.Stdout)
	defer out.Flush()
	for in.Scan() {
		fields := strings.Fields(in.Text())
		if len(fields) == 0 {
			continue
		}
		fmt.Fprintln(out, describe(fields[0], fields[1:]))
	}
}
