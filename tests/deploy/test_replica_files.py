"""The files for several replicas: the systemd template, the HAProxy example and the Kubernetes
manifests, checked by their own tools where this machine has them and against each other (no
cluster runs here: the manifests are parsed, and the pod's configuration is run for real)."""
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

import yaml

from test_configs import BIN, DEPLOY, needs, read, run

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../system"))
from harness import free_port  # noqa: E402


class Template(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.unit = read("quorvin@.service")
        self.path = os.path.join(tmp.name, "quorvin@.service")
        with open(self.path, "w") as f:
            f.write(self.unit.replace("ExecStart=/usr/bin/quorvin",
                                      f"ExecStart={os.path.abspath(BIN)}"))
        self.instance = os.path.join(tmp.name, "quorvin@1.service")

    @needs("systemd-analyze")
    def test_an_instance_verifies_without_remarks_and_keeps_the_sandbox(self):
        checked = run("systemd-analyze", "verify", self.instance)
        self.assertEqual((checked.returncode, checked.stdout + checked.stderr), (0, ""))
        checked = run("systemd-analyze", "security", "--offline=true", "--threshold=20",
                      self.instance)
        self.assertEqual(checked.returncode, 0, checked.stdout[-600:])

    def test_the_key_is_a_credential_and_the_instances_are_the_balancers_servers(self):
        credential = re.search(r"^LoadCredential=([\w.-]+):(/\S+)$", self.unit, re.M)
        self.assertIsNotNone(credential)
        self.assertIn(f"Environment=QUORVIN_SIGNING_KEY_FILE=%d/{credential.group(1)}\n", self.unit)
        bind, metrics = re.search(r"^ExecStart=/usr/bin/quorvin -bind=(\S+) -metrics-bind=(\S+)$",
                                  self.unit, re.M).groups()
        servers = re.findall(r"^\s+server \S+ (\S+) check port (\d+)$",
                             read("haproxy/replicas.cfg"), re.M)
        self.assertEqual(servers, [(bind.replace("%i", str(n)), metrics.replace("%i", str(n))[1:])
                                   for n in (1, 2, 3)])

    @needs("haproxy")
    def test_balancer_example_checks_cleanly(self):
        checked = run("haproxy", "-c", "-f", os.path.join(DEPLOY, "haproxy/replicas.cfg"))
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertNotIn("WARNING", checked.stdout + checked.stderr)
        self.assertIn("balance roundrobin", read("haproxy/replicas.cfg"))
        self.assertNotIn("cookie", read("haproxy/replicas.cfg"))  # no stickiness needed


def desired_state(doc):
    """The member of a Kubernetes object that holds its desired state: the one beside its type
    (apiVersion, kind) and its metadata."""
    [state] = [value for key, value in doc.items() if key not in ("apiVersion", "kind", "metadata")]
    return state


class Kubernetes(unittest.TestCase):
    def setUp(self):
        self.text = read("kubernetes/quorvin.yaml")
        self.docs = {d["kind"]: d for d in yaml.safe_load_all(self.text)}
        self.deployment = self.docs["Deployment"]
        self.rollout = desired_state(self.deployment)
        self.pod = desired_state(self.rollout["template"])
        [self.container] = self.pod["containers"]
        self.env = {e["name"]: e["value"] for e in self.container["env"]}

    def test_documents_names_and_labels_agree(self):
        self.assertEqual(set(self.docs), {"ConfigMap", "Deployment", "Service", "PodDisruptionBudget"})
        labels = self.rollout["selector"]["matchLabels"]
        self.assertEqual(self.rollout["replicas"], 3)
        for kind, doc in self.docs.items():
            self.assertTrue(doc["apiVersion"] and doc["metadata"]["name"], kind)
            self.assertLessEqual(labels.items(), doc["metadata"]["labels"].items(), kind)
        self.assertLessEqual(labels.items(), self.rollout["template"]["metadata"]["labels"].items())
        service = desired_state(self.docs["Service"])
        self.assertEqual(service["selector"], labels)
        self.assertNotIn("sessionAffinity", service)
        pdb = desired_state(self.docs["PodDisruptionBudget"])
        self.assertEqual(pdb["selector"]["matchLabels"], labels)
        self.assertLess(pdb["minAvailable"], self.rollout["replicas"])

        ports = {p["name"]: p["containerPort"] for p in self.container["ports"]}
        self.assertIn(service["ports"][0]["targetPort"], ports)
        self.assertEqual(self.env["BIND"], f":{ports['http']}")
        self.assertEqual(self.env["METRICS_BIND"], f":{ports['metrics']}")

    def test_key_secret_and_policy_are_mounted_where_the_gate_reads_them(self):
        volumes = {v["name"]: v for v in self.pod["volumes"]}
        mounts = {m["name"]: m["mountPath"] for m in self.container["volumeMounts"]}
        self.assertEqual(set(mounts), set(volumes))
        # The Secret the header comment tells the operator to create.
        name, key = re.search(r"kubectl create secret generic (\S+) --from-file=(\S+)",
                              self.text).groups()
        [keys] = [v for v in volumes.values() if v.get("secret", {}).get("secretName") == name]
        self.assertEqual(self.env["QUORVIN_SIGNING_KEY_FILE"], f"{mounts[keys['name']]}/{key}")
        self.assertEqual(keys["secret"]["defaultMode"] & 0o027, 0)  # never readable by others
        [policy] = [v for v in volumes.values() if "configMap" in v]
        self.assertEqual(policy["configMap"]["name"], self.docs["ConfigMap"]["metadata"]["name"])
        [file] = self.docs["ConfigMap"]["data"]
        self.assertEqual(self.env["POLICY_FNAME"], f"{mounts[policy['name']]}/{file}")

    def test_probes_call_the_health_check(self):
        for probe in ("readinessProbe", "livenessProbe"):
            self.assertEqual(self.container[probe]["exec"]["command"],
                             ["/usr/bin/quorvin", "-healthcheck"], probe)

    @needs("openssl")
    def test_the_pods_configuration_starts_and_passes_its_probe(self):
        # The ConfigMap's policy and a key file with the Secret's mode, given to the real
        # executable; then the probe's command against it.
        if not os.access(BIN, os.X_OK):
            self.skipTest(f"no executable at {BIN}")
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        policy = os.path.join(tmp.name, "policy.json")
        with open(policy, "w") as f:
            f.write(self.docs["ConfigMap"]["data"]["policy.json"])
        keys = os.path.join(tmp.name, "signing-keys.pem")
        subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", keys], check=True)
        os.chmod(keys, self.pod["volumes"][0]["secret"]["defaultMode"])
        env = {**self.env, "PATH": "/usr/bin:/bin", "BIND": f"127.0.0.1:{free_port()}",
               "METRICS_BIND": f":{free_port()}", "POLICY_FNAME": policy,
               "QUORVIN_SIGNING_KEY_FILE": keys}
        gate = subprocess.Popen([BIN], env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(gate.communicate)
        self.addCleanup(gate.kill)
        probe = [BIN if arg == "/usr/bin/quorvin" else arg
                 for arg in self.container["readinessProbe"]["exec"]["command"]]
        for _ in range(100):
            if run(*probe, env=env).returncode == 0:
                break
            self.assertIsNone(gate.poll(), "the gate ended at start")
            time.sleep(0.05)
        else:
            self.fail("the probe never passed")
        self.assertEqual(gate.stdout.readline(), "Rule error IDs:\n")


if __name__ == "__main__":
    unittest.main()
